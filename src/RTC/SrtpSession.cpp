#define SV_CLASS "RTC::SrtpSession"

#include "RTC/SrtpSession.hpp"
#include "DepLibSRTP.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <netinet/in.h>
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

	SrtpSession::SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen)
	{
		if (static_cast<uint8_t>(cryptoSuite) > static_cast<uint8_t>(CryptoSuite::AES_CM_128_HMAC_SHA1_32))
		{
			SV_ABORT("unknown SRTP crypto suite");
		}

		const srtp_profile_t profile = GetProfile(cryptoSuite);
		const size_t masterKeyLen    = srtp_profile_get_master_key_length(profile);
		const size_t masterSaltLen   = srtp_profile_get_master_salt_length(profile);

		SV_ASSERT(
		  keyLen == masterKeyLen + masterSaltLen,
		  "given keyLen does not match profile master key + salt length");

		srtp_policy_t policy;

		std::memset(&policy, 0, sizeof(policy));

		policy.ssrc.type = type == Type::INBOUND ? ssrc_any_inbound : ssrc_any_outbound;
		policy.ssrc.value = 0u;

		srtp_err_status_t err = srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);

		if (err == srtp_err_status_ok)
		{
			err = srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
		}

		if (err != srtp_err_status_ok)
		{
			SV_THROW_ERROR("srtp_policy_set_profile() failed: %s", DepLibSRTP::GetErrorString(err).c_str());
		}

		// libsrtp reads the master key and the master salt back to back and
		// derives its session keys from them in srtp_create(); it keeps no
		// pointer to the given bytes.
		policy.key             = const_cast<uint8_t*>(key);
		policy.allow_repeat_tx = 1;
		policy.window_size     = 1024u;
		policy.next            = nullptr;

		srtp_t created{ nullptr };

		err = srtp_create(&created, &policy);

		if (err != srtp_err_status_ok)
		{
			SV_THROW_ERROR("srtp_create() failed: %s", DepLibSRTP::GetErrorString(err).c_str());
		}

		this->session = created;
	}

	SrtpSession::~SrtpSession()
	{
		if (this->session)
		{
			const srtp_err_status_t err = srtp_dealloc(this->session);

			// A destructor cannot throw the abort error: report it in the same
			// form and end the process as the escaping error would.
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

		const srtp_err_status_t err = srtp_protect(this->session, EncryptBuffer, &encryptedLen);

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

		const srtp_err_status_t err = srtp_protect_rtcp(this->session, EncryptBuffer, &encryptedLen);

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

		const srtp_err_status_t err = srtp_unprotect(this->session, data, &decryptedLen);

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

		const srtp_err_status_t err = srtp_unprotect_rtcp(this->session, data, &decryptedLen);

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
		srtp_remove_stream(this->session, htonl(ssrc));
	}
} // namespace RTC
