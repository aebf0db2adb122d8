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
		// Keyed OpenSSL contexts alive now, each perhaps shared by several of
		// the above.
		size_t GetLiveOpenSslContexts();
		// The types themselves, by libsrtp's cipher type id (null for one not
		// done here), for checks against reference vectors.
		const srtp_cipher_type_t* GetCipherType(int id);
		const srtp_auth_type_t* GetHmacSha1AuthType();

		// Ciphers keyed with the same key (and type) while the same group is
		// current share one keyed OpenSSL context instead of each keeping its
		// own: the libsrtp sessions made for the SSRCs of one SRTP session all
		// derive the same keys, and one context stays in the cache where a
		// context per SSRC would not. Each packet sets the IV afresh, so
		// contexts used one packet after another may be shared; a group must
		// only be used by one thread.
		class ShareGroup
		{
		public:
			ShareGroup();
			~ShareGroup();

			ShareGroup(const ShareGroup&)            = delete;
			ShareGroup& operator=(const ShareGroup&) = delete;

			// Contexts the group offers for sharing now.
			size_t GetSize() const;

		public:
			// Opaque outside the crypto code.
			struct Entries;

		private:
			friend class ShareScope;

			Entries* entries;
		};

		// Makes the group current on this thread for its lifetime.
		class ShareScope
		{
		public:
			explicit ShareScope(ShareGroup& group);
			~ShareScope();

			ShareScope(const ShareScope&)            = delete;
			ShareScope& operator=(const ShareScope&) = delete;

		private:
			ShareGroup::Entries* previous;
		};
	} // namespace SrtpCrypto
} // namespace RTC

#endif
