#define SV_CLASS "RTC::SrtpSession"

#include "RTC/SrtpSession.hpp"
#include "DepLibSRTP.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <srtp2/srtp.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace RTC
{
	/* Thread variables. */

	alignas(8) thread_local uint8_t EncryptBuffer[SrtpSession::EncryptBufferSize];

	static_assert(SrtpSession::MaxRtpTrailerLength == SRTP_MAX_TRAILER_LEN);
	static_assert(SrtpSession::MaxRtcpTrailerLength == SRTP_MAX_TRAILER_LEN + 4);

	namespace
	{
		srtp_profile_t GetProfile(SrtpSession::CryptoSuite cryptoSuite)
		{
			switch (cryptoSuite)
			{
				case SrtpSession::CryptoSuite::AEAD_AES_256_GCM:
					return srtp_profile_aead_aes_256_gcm;
				case SrtpSession::CryptoSuite::AEAD_AES_128_GCM:
					return srtp_profile_aead_aes_128_gcm;
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80:
					return srtp_profile_aes128_cm_sha1_80;
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32:
					return srtp_profile_aes128_cm_sha1_32;
			}

			SV_ABORT("unknown SRTP crypto suite");
		}

		// A session cannot be left half freed, and this runs in destructors,
		// which cannot throw the abort error: report it in the same form and
		// end the process as the escaping error would.
		void DeallocLibSession(srtp_t session)
		{
			const srtp_err_status_t err = srtp_dealloc(session);

			if (err != srtp_err_status_ok)
			{
				std::fprintf(
				  stderr,
				  "(ABORT) %s::%s() | srtp_dealloc() failed: %s\n",
				  SV_CLASS,
				  "~SrtpSession",
				  DepLibSRTP::GetErrorString(err).c_str());
				std::fflush(stderr);
				std::abort();
			}
		}

		void OnSrtpEvent(srtp_event_data_t* data)
		{
			switch (data->event)
			{
				case event_ssrc_collision:
					SV_WARN_TAG(srtp, "SSRC collision occurred");
					break;
				case event_key_soft_limit:
					SV_WARN_TAG(srtp, "stream reached the soft key usage limit and will expire soon");
					break;
				case event_key_hard_limit:
					SV_WARN_TAG(srtp, "stream reached the hard key usage limit and has expired");
					break;
				case event_packet_index_limit:
					SV_WARN_TAG(srtp, "stream reached the hard packet limit (2^48 packets)");
					break;
			}
		}
	} // namespace

	/* Class methods. */

	void SrtpSession::ClassInit()
	{
		const srtp_err_status_t err = srtp_install_event_handler(OnSrtpEvent);

		if (err != srtp_err_status_ok)
		{
			SV_THROW_ERROR(
			  "srtp_install_event_handler() failed: %s", DepLibSRTP::GetErrorString(err).c_str());
		}
	}

	FBS::SrtpParameters::SrtpCryptoSuite SrtpSession::CryptoSuiteToFbs(CryptoSuite cryptoSuite)
	{
		return static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(cryptoSuite);
	}

	SrtpSession::CryptoSuite SrtpSession::CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite)
	{
		return static_cast<CryptoSuite>(cryptoSuite);
	}

	size_t SrtpSession::GetKeyLength(CryptoSuite cryptoSuite)
	{
		const srtp_profile_t profile = GetProfile(cryptoSuite);

		return srtp_profile_get_master_key_length(profile) + srtp_profile_get_master_salt_length(profile);
	}

	/* Instance methods. */

	auto SrtpSession::NewLibSession(srtp_t* created) const
	{
		*created = nullptr;

		const srtp_profile_t profile = GetProfile(this->cryptoSuite);
		srtp_policy_t policy;

		std::memset(&policy, 0, sizeof(policy));

		policy.ssrc.type  = this->type == Type::INBOUND ? ssrc_any_inbound : ssrc_any_outbound;
		policy.ssrc.value = 0u;

		srtp_err_status_t err = srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);

		if (err == srtp_err_status_ok)
		{
			err = srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
		}

		if (err != srtp_err_status_ok)
		{
			return err;
		}

		// libsrtp reads the master key and the master salt back to back and
		// derives its session keys from them in srtp_create(); it keeps no
		// pointer to the given bytes.
		policy.key             = const_cast<uint8_t*>(this->key.data());
		policy.allow_repeat_tx = 1;
		policy.window_size     = 1024u;
		policy.next            = nullptr;

		const SrtpCrypto::ShareScope scope(const_cast<SrtpCrypto::ShareGroup&>(this->contexts));

		err = srtp_create(created, &policy);

		if (err != srtp_err_status_ok)
		{
			*created = nullptr;
		}

		return err;
	}

	template<typename Operation>
	auto SrtpSession::Run(const uint8_t* packet, size_t len, size_t ssrcOffset, Operation operation)
	{
		// Too short to carry an SSRC: libsrtp refuses it, in the spare.
		const bool hasSsrc  = len >= ssrcOffset + 4u;
		const uint32_t ssrc = hasSsrc ? Utils::Byte::Get4Bytes(packet, ssrcOffset) : 0u;

		if (hasSsrc)
		{
			auto it = this->sessions.find(ssrc);

			if (it != this->sessions.end())
			{
				return operation(it->second);
			}
		}

		if (!this->spare)
		{
			const srtp_err_status_t err = NewLibSession(&this->spare);

			if (err != srtp_err_status_ok)
			{
				SV_WARN_TAG(
				  srtp, "srtp_create() failed for a new SSRC: %s", DepLibSRTP::GetErrorString(err).c_str());

				return err;
			}
		}

		const srtp_err_status_t err = operation(this->spare);

		if (!hasSsrc)
		{
			return err;
		}

		if (err == srtp_err_status_ok)
		{
			// libsrtp made the SSRC's stream in the spare: it is now that
			// SSRC's session.
			this->sessions.emplace(ssrc, this->spare);
			this->spare = nullptr;
		}
		else
		{
			// Keep the spare without a stream, should libsrtp have made one
			// before refusing the packet: the SSRC starts afresh next time, as
			// it would have without its stream in the map.
			srtp_remove_stream(this->spare, htonl(ssrc));
		}

		return err;
	}

	SrtpSession::SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen)
	  : type(type), cryptoSuite(cryptoSuite)
	{
		if (static_cast<uint8_t>(cryptoSuite) > static_cast<uint8_t>(CryptoSuite::AES_CM_128_HMAC_SHA1_32))
		{
			SV_ABORT("unknown SRTP crypto suite");
		}

		SV_ASSERT(
		  keyLen == GetKeyLength(cryptoSuite),
		  "given keyLen does not match profile master key + salt length");
		SV_ASSERT(keyLen <= this->key.size(), "key too long");

		std::memcpy(this->key.data(), key, keyLen);
		this->keyLen = keyLen;

		// Made now so that a key or policy libsrtp refuses fails here.
		const srtp_err_status_t err = NewLibSession(&this->spare);

		if (err != srtp_err_status_ok)
		{
			OPENSSL_cleanse(this->key.data(), this->key.size());

			SV_THROW_ERROR("srtp_create() failed: %s", DepLibSRTP::GetErrorString(err).c_str());
		}
	}

	SrtpSession::~SrtpSession()
	{
		for (auto& [ssrc, session] : this->sessions)
		{
			DeallocLibSession(session);
		}

		if (this->spare)
		{
			DeallocLibSession(this->spare);
		}

		OPENSSL_cleanse(this->key.data(), this->key.size());
	}

	bool SrtpSession::EncryptRtp(const uint8_t** data, size_t* len)
	{
		if (*len + MaxRtpTrailerLength > EncryptBufferSize)
		{
			SV_WARN_TAG(srtp, "cannot encrypt RTP packet, size too big (%zu bytes)", *len);

			return false;
		}

		// libsrtp 2 protects in place: work on a copy so that the caller's
		// packet (possibly shared with other consumers) stays as it was.
		std::memcpy(EncryptBuffer, *data, *len);

		int encryptedLen = static_cast<int>(*len);

		const srtp_err_status_t err = Run(
		  EncryptBuffer,
		  *len,
		  RtpSsrcOffset,
		  [&](srtp_t session) { return srtp_protect(session, EncryptBuffer, &encryptedLen); });

		if (err != srtp_err_status_ok)
		{
			SV_WARN_TAG(srtp, "srtp_protect() failed: %s", DepLibSRTP::GetErrorString(err).c_str());

			return false;
		}

		*data = EncryptBuffer;
		*len  = static_cast<size_t>(encryptedLen);

		return true;
	}

	bool SrtpSession::EncryptRtcp(const uint8_t** data, size_t* len)
	{
		if (*len + MaxRtcpTrailerLength > EncryptBufferSize)
		{
			SV_WARN_TAG(srtp, "cannot encrypt RTCP packet, size too big (%zu bytes)", *len);

			return false;
		}

		std::memcpy(EncryptBuffer, *data, *len);

		int encryptedLen = static_cast<int>(*len);

		const srtp_err_status_t err = Run(
		  EncryptBuffer,
		  *len,
		  RtcpSsrcOffset,
		  [&](srtp_t session) { return srtp_protect_rtcp(session, EncryptBuffer, &encryptedLen); });

		if (err != srtp_err_status_ok)
		{
			SV_WARN_TAG(srtp, "srtp_protect_rtcp() failed: %s", DepLibSRTP::GetErrorString(err).c_str());

			return false;
		}

		*data = EncryptBuffer;
		*len  = static_cast<size_t>(encryptedLen);

		return true;
	}

	bool SrtpSession::DecryptSrtp(uint8_t* data, size_t* len)
	{
		if (*len > EncryptBufferSize)
		{
			SV_DEBUG_TAG(srtp, "srtp_unprotect() failed: packet too big (%zu bytes)", *len);

			return false;
		}

		int decryptedLen = static_cast<int>(*len);

		const srtp_err_status_t err = Run(
		  data,
		  *len,
		  RtpSsrcOffset,
		  [&](srtp_t session) { return srtp_unprotect(session, data, &decryptedLen); });

		if (err != srtp_err_status_ok)
		{
			SV_DEBUG_TAG(srtp, "srtp_unprotect() failed: %s", DepLibSRTP::GetErrorString(err).c_str());

			return false;
		}

		*len = static_cast<size_t>(decryptedLen);

		return true;
	}

	bool SrtpSession::DecryptSrtcp(uint8_t* data, size_t* len)
	{
		if (*len > EncryptBufferSize)
		{
			SV_DEBUG_TAG(srtp, "srtp_unprotect_rtcp() failed: packet too big (%zu bytes)", *len);

			return false;
		}

		int decryptedLen = static_cast<int>(*len);

		const srtp_err_status_t err = Run(
		  data,
		  *len,
		  RtcpSsrcOffset,
		  [&](srtp_t session) { return srtp_unprotect_rtcp(session, data, &decryptedLen); });

		if (err != srtp_err_status_ok)
		{
			SV_DEBUG_TAG(
			  srtp, "srtp_unprotect_rtcp() failed: %s", DepLibSRTP::GetErrorString(err).c_str());

			return false;
		}

		*len = static_cast<size_t>(decryptedLen);

		return true;
	}

	void SrtpSession::RemoveStream(uint32_t ssrc)
	{
		auto it = this->sessions.find(ssrc);

		if (it == this->sessions.end())
		{
			return;
		}

		srtp_t session = it->second;

		this->sessions.erase(it);

		// Without its stream the session is as new: keep it as the spare
		// rather than derive the keys again for the next SSRC.
		srtp_remove_stream(session, htonl(ssrc));

		if (!this->spare)
		{
			this->spare = session;
		}
		else
		{
			DeallocLibSession(session);
		}
	}

} // namespace RTC
