#ifndef SV_RTC_DTLS_TRANSPORT_HPP
#define SV_RTC_DTLS_TRANSPORT_HPP

#include "RTC/SrtpSession.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include "FBS/webRtcTransport_generated.h"
#include <openssl/types.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The DTLS session (DTLS-SRTP) of one WebRTC transport. It never touches
	// a socket: received records come in through ProcessDtlsData() and
	// outgoing ones leave through the listener. The peer is authenticated by
	// the digest of its certificate, compared with the fingerprint its
	// signalling announced; once that matches, the SRTP keys are exported.
	class DtlsTransport : public TimerHandleInterface::Listener
	{
	public:
		enum class DtlsState : uint8_t
		{
			NEW        = 1,
			CONNECTING = 2,
			CONNECTED  = 3,
			FAILED     = 4,
			CLOSED     = 5
		};

		enum class Role : uint8_t
		{
			AUTO   = 1,
			CLIENT = 2,
			SERVER = 3
		};

		enum class FingerprintAlgorithm : uint8_t
		{
			SHA1   = 1,
			SHA224 = 2,
			SHA256 = 3,
			SHA384 = 4,
			SHA512 = 5
		};

		struct Fingerprint
		{
			FingerprintAlgorithm algorithm;
			// Digest bytes as two uppercase hexadecimal digits, ":" between.
			std::string value;
		};

		struct SrtpCryptoSuiteMapEntry
		{
			RTC::SrtpSession::CryptoSuite cryptoSuite;
			const char* name;
		};

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnDtlsTransportConnecting(const DtlsTransport* dtlsTransport) = 0;
			// Each key is the master key followed by the master salt. Both
			// buffers are wiped and released after the call: copy what is kept.
			virtual void OnDtlsTransportConnected(
			  const DtlsTransport* dtlsTransport,
			  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
			  const uint8_t* srtpLocalKey,
			  size_t srtpLocalKeyLen,
			  const uint8_t* srtpRemoteKey,
			  size_t srtpRemoteKeyLen,
			  const std::string& remoteCert)                                      = 0;
			virtual void OnDtlsTransportFailed(const DtlsTransport* dtlsTransport) = 0;
			virtual void OnDtlsTransportClosed(const DtlsTransport* dtlsTransport) = 0;
			// One outgoing record or flight, to be sent on the selected path.
			virtual void OnDtlsTransportSendData(
			  const DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
			// Decrypted application data, in sslReadBuffer (valid during the
			// call only).
			virtual void OnDtlsTransportApplicationDataReceived(
			  const DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
		};

	public:
		// Per worker thread: certificate and key (from the configured PEM
		// files, or generated), the DTLS context and the local fingerprints.
		static void ClassInit();
		static void ClassDestroy();
		static Role RoleFromFbs(FBS::WebRtcTransport::DtlsRole role);
		static FBS::WebRtcTransport::DtlsRole RoleToFbs(Role role);
		static FBS::WebRtcTransport::DtlsState StateToFbs(DtlsState state);
		static FingerprintAlgorithm AlgorithmFromFbs(FBS::WebRtcTransport::FingerprintAlgorithm algorithm);
		static FBS::WebRtcTransport::FingerprintAlgorithm AlgorithmToFbs(FingerprintAlgorithm algorithm);
		// RFC 7983: a DTLS record starts with a byte in 20..63.
		static bool IsDtlsRecord(const uint8_t* data, size_t len)
		{
			return len >= 13u && data[0] > 19u && data[0] < 64u;
		}
		// The retransmission timeout after one of `previousUs` microseconds
		// (0: the first one of a flight).
		static unsigned int GetRetransmissionTimeoutUs(unsigned int previousUs);

	private:
		static void ReadCertificateAndPrivateKeyFromFiles();
		static void GenerateCertificateAndPrivateKey();
		static void CreateSslCtx();
		static void GenerateFingerprints();
		static void OnSslInfo(const SSL* ssl, int where, int ret);

	public:
		static const Utils::DenseHashMap<std::string, Role> String2Role;
		static const Utils::DenseHashMap<std::string, FingerprintAlgorithm> String2FingerprintAlgorithm;
		static const Utils::DenseHashMap<FingerprintAlgorithm, std::string> FingerprintAlgorithm2String;
		static const std::vector<SrtpCryptoSuiteMapEntry> SrtpCryptoSuites;

		thread_local static X509* certificate;
		thread_local static EVP_PKEY* privateKey;
		thread_local static SSL_CTX* sslCtx;
		thread_local static std::vector<Fingerprint> localFingerprints;
		static constexpr size_t SslReadBufferSize{ 65536u };
		thread_local static uint8_t sslReadBuffer[SslReadBufferSize];

	public:
		DtlsTransport(Listener* listener, SharedInterface* shared);
		~DtlsTransport() override;

		DtlsTransport(const DtlsTransport&)            = delete;
		DtlsTransport& operator=(const DtlsTransport&) = delete;

	public:
		void Dump(int indentation = 0) const;
		void Run(Role localRole);
		bool SetRemoteFingerprint(const Fingerprint& fingerprint);
		void ProcessDtlsData(const uint8_t* data, size_t len);
		bool SendApplicationData(const uint8_t* data, size_t len);
		DtlsState GetState() const
		{
			return this->state;
		}
		std::optional<Role> GetLocalRole() const
		{
			return this->localRole;
		}
		// Called by the write callback of the outgoing memory BIO.
		void SendDtlsData(const uint8_t* data, size_t len);

	private:
		bool CreateSsl();
		void Reset();
		bool CheckStatus(int returnCode);
		bool SetTimeout();
		bool ProcessHandshake();
		bool CheckRemoteFingerprint();
		std::optional<RTC::SrtpSession::CryptoSuite> GetNegotiatedSrtpCryptoSuite();
		void ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite);
		void Fail();
		void OnSslInfo(int where, int ret);

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		SSL* ssl{ nullptr };
		BIO* inBio{ nullptr };
		BIO* outBio{ nullptr };
		TimerHandleInterface* timer{ nullptr };
		DtlsState state{ DtlsState::NEW };
		std::optional<Role> localRole;
		std::optional<Fingerprint> remoteFingerprint;
		bool handshakeDone{ false };
		bool handshakeJustDone{ false };
		std::string remoteCertificatePem;
	};
} // namespace RTC

#endif
