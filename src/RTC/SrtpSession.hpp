#ifndef SV_RTC_SRTP_SESSION_HPP
#define SV_RTC_SRTP_SESSION_HPP

#include "FBS/srtpParameters_generated.h"
#include "RTC/SrtpCrypto.hpp"
#include "Utils/DenseHashMap.hpp"
#include <array>
#include <cstddef>
#include <cstdint>

// libsrtp's types stay inside the SRTP sources: the session handle is kept
// as the opaque pointer libsrtp itself declares.
struct srtp_ctx_t_;

namespace RTC
{
	// One direction of SRTP of one transport: an outbound session protects
	// what the worker sends, an inbound one checks and decrypts what it
	// receives. Any SSRC is accepted; libsrtp makes a stream per SSRC on its
	// first packet.
	//
	// libsrtp finds the stream of a packet by walking a list of all the
	// streams of its session, which over the tens of SSRCs of an SFU
	// transport costs more than the crypto. So each SSRC gets a libsrtp
	// session of its own (same key and policy, so the same bytes out, and
	// its own rollover counter and replay window as before), found through a
	// hash map; its one stream is at the head of its list. A packet of an
	// SSRC not seen yet goes to a spare session that holds no stream; once
	// libsrtp has accepted it there (and so made its stream), the spare
	// becomes that SSRC's session. These sessions all derive the same keys
	// and share their keyed OpenSSL contexts, so that many SSRCs keep one
	// set of contexts in the cache as one libsrtp session would.
	class SrtpSession
	{
	public:
		enum class Type : uint8_t
		{
			INBOUND  = 1,
			OUTBOUND = 2
		};

		enum class CryptoSuite : uint8_t
		{
			AEAD_AES_256_GCM        = 0,
			AEAD_AES_128_GCM        = 1,
			AES_CM_128_HMAC_SHA1_80 = 2,
			AES_CM_128_HMAC_SHA1_32 = 3
		};

	public:
		// Per worker start-up, after DepLibSRTP::ClassInit().
		static void ClassInit();
		static FBS::SrtpParameters::SrtpCryptoSuite CryptoSuiteToFbs(CryptoSuite cryptoSuite);
		static CryptoSuite CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite);
		// Master key followed by master salt, in bytes.
		static size_t GetKeyLength(CryptoSuite cryptoSuite);

	public:
		SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen);
		~SrtpSession();

		SrtpSession(const SrtpSession&)            = delete;
		SrtpSession& operator=(const SrtpSession&) = delete;

	public:
		// Protect into the thread's EncryptBuffer. On success *data points to
		// that buffer and *len is the protected length; the caller's bytes are
		// never modified.
		bool EncryptRtp(const uint8_t** data, size_t* len);
		bool EncryptRtcp(const uint8_t** data, size_t* len);
		// Unprotect in place; on success *len is the plain length.
		bool DecryptSrtp(uint8_t* data, size_t* len);
		bool DecryptSrtcp(uint8_t* data, size_t* len);
		// Forget the stream (replay state, rollover counter) of this SSRC.
		void RemoveStream(uint32_t ssrc);

	public:
		// The largest packet that can be protected: libsrtp may append up to
		// 144 bytes (tag and MKI) to RTP and 148 (SRTCP index, tag and MKI)
		// to RTCP.
		static constexpr size_t EncryptBufferSize{ 65536u };
		static constexpr size_t MaxRtpTrailerLength{ 144u };
		static constexpr size_t MaxRtcpTrailerLength{ 148u };

	private:
		static constexpr size_t RtpSsrcOffset{ 8u };
		static constexpr size_t RtcpSsrcOffset{ 4u };

		// Both give libsrtp's status type, which is only known in the SRTP
		// sources.
		// A libsrtp session for this key and policy; null on failure.
		auto NewLibSession(srtp_ctx_t_** created) const;
		// Runs the libsrtp operation on the session of the packet's SSRC or,
		// for an SSRC without one, on the spare (made if needed); when libsrtp
		// accepts the packet there, the spare becomes the SSRC's session.
		template<typename Operation>
		auto Run(const uint8_t* packet, size_t len, size_t ssrcOffset, Operation operation);

	private:
		Type type;
		CryptoSuite cryptoSuite;
		// Master key and salt, to make the session of each new SSRC.
		std::array<uint8_t, 46u> key{};
		size_t keyLen{ 0u };
		SrtpCrypto::ShareGroup contexts;
		Utils::DenseHashMap<uint32_t, srtp_ctx_t_*> sessions;
		srtp_ctx_t_* spare{ nullptr };
	};

	// Receives every protected packet of the worker thread.
	alignas(8) extern thread_local uint8_t EncryptBuffer[SrtpSession::EncryptBufferSize];
} // namespace RTC

#endif
