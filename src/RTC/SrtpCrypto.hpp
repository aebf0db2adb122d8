#ifndef SV_RTC_SRTP_CRYPTO_HPP
#define SV_RTC_SRTP_CRYPTO_HPP

#include <cstddef>

struct srtp_cipher_type_t;
struct srtp_auth_type_t;

namespace RTC
{
	// Cipher and authentication types for libsrtp's crypto kernel, done by
	// OpenSSL: AES-ICM 128 and 256 (also used by libsrtp's key derivation),
	// AES-GCM 128 and 256 and HMAC-SHA1. libsrtp keeps its session logic
	// (replay window, rollover counter, key derivation); each cipher or
	// authenticator it allocates for a session holds its OpenSSL context, set
	// up once, so protecting a packet allocates nothing.
	namespace SrtpCrypto
	{
		// Replaces libsrtp's types, which must each pass the self tests of
		// both the old and the new type. Call after every srtp_init(), before
		// any session is made. Throws SolvarienError on failure.
		void Install();
		// Contexts of these types alive now (sessions hold several each): a
		// way to see that sessions really use them.
		size_t GetLiveContexts();
		// The types themselves, by libsrtp's cipher type id (null for one not
		// done here), for checks against reference vectors.
		const srtp_cipher_type_t* GetCipherType(int id);
		const srtp_auth_type_t* GetHmacSha1AuthType();
	} // namespace SrtpCrypto
} // namespace RTC

#endif
