// Runs libsrtp's AES-ICM, AES-GCM and HMAC-SHA1 on OpenSSL. Install fetches the AES algorithms,
// then registers tables of functions through which libsrtp allocates, keys, drives and frees each
// object, so it must run before a cipher is allocated. A cipher gets its OpenSSL context only when
// keyed; if a ShareScope is active on that thread, ciphers with the same algorithm and key use one
// context from the scope's group. A context holds the state of one packet at a time, so its users
// must take turns, each finishing a packet before another sets its IV.
#define SV_CLASS "RTC::SrtpCrypto"

// The HMAC keeps its inner and outer SHA-1 states precomputed per session and
// copies them per packet: a plain SHA_CTX copy costs nothing, where copying an
// EVP digest or MAC context allocates in OpenSSL 3.0. The SHA-1 block
// functions are the same either way.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "RTC/SrtpCrypto.hpp"
#include "DepLibSRTP.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace RTC::SrtpCrypto
{
	namespace
	{
		// Counts cipher and HMAC objects, while the next one counts keyed OpenSSL contexts. Two
		// ciphers sharing a key in one group give 2 here and 1 there. Both are atomic because they
		// are process-wide and objects may be made on several threads.
		std::atomic<size_t> LiveContexts{ 0u };
		std::atomic<size_t> LiveOpenSslContexts{ 0u };

		// Fetched once for the process: an implicit fetch at every
		// initialisation would look the algorithm up again each time.
		EVP_CIPHER* Aes128Ctr{ nullptr };
		EVP_CIPHER* Aes256Ctr{ nullptr };
		EVP_CIPHER* Aes128Gcm{ nullptr };
		EVP_CIPHER* Aes256Gcm{ nullptr };

		/* Keyed OpenSSL contexts, shared within a group. */

		// A context keyed for one cipher and AES key, counted by its users:
		// the ciphers using it and the group offering it.
		struct KeyedContext
		{
			EVP_CIPHER_CTX* ctx{ nullptr };
			const EVP_CIPHER* evpCipher{ nullptr };
			// A copy of the AES key, kept to recognise the same key when another cipher asks for
			// it. Shorter keys fill only the first keyLength bytes.
			uint8_t key[32]{};
			size_t keyLength{ 0u };
			// A plain counter, not an atomic one, so a shared context must not be taken or
			// released from two threads at once.
			size_t users{ 0u };
		};

		// Gives up one use of the context and destroys it with the last one. Null is accepted,
		// which lets a cipher that was never keyed be deleted or keyed by the same path.
		void Release(KeyedContext* keyed)
		{
			if (keyed && --keyed->users == 0u)
			{
				// Frees and wipes the expanded key.
				EVP_CIPHER_CTX_free(keyed->ctx);
				// The struct holds its own copy of the key, which freeing the OpenSSL context does
				// not reach, so it is wiped before the memory goes back.
				OPENSSL_cleanse(static_cast<void*>(keyed), sizeof(*keyed));
				delete keyed;
				--LiveOpenSslContexts;
			}
		}
	} // namespace

	// The group holds one use of each context listed here, so a context stays available for reuse
	// even after the last cipher using it is gone.
	struct ShareGroup::Entries
	{
		std::vector<KeyedContext*> contexts;
	};

	namespace
	{
		// The group that keying on this thread looks in and adds to. Null means no sharing: each
		// keying then makes a context of its own.
		thread_local ShareGroup::Entries* CurrentGroup{ nullptr };

		// Gives a context keyed with that cipher and key: the current group's
		// if it has one, else a new one (which the group then offers).
		srtp_err_status_t GetKeyedContext(
		  const EVP_CIPHER* evpCipher, const uint8_t* key, size_t keyLength, KeyedContext** out)
		{
			if (CurrentGroup)
			{
				for (KeyedContext* keyed : CurrentGroup->contexts)
				{
					// The algorithm is compared by address, which works because each one is
					// fetched once and its pointer kept. The length is checked before the key
					// bytes, and those are compared in constant time because they are secret.
					if (
					  keyed->evpCipher == evpCipher && keyed->keyLength == keyLength &&
					  CRYPTO_memcmp(keyed->key, key, keyLength) == 0)
					{
						++keyed->users;
						*out = keyed;

						return srtp_err_status_ok;
					}
				}
			}

			auto* keyed = new (std::nothrow) KeyedContext();

			// The length is checked before the key is copied into its 32-byte array. Up to the
			// point where the use is counted, failures delete the object directly, since Release
			// would lower a live count not yet raised.
			if (!keyed || keyLength > sizeof(keyed->key))
			{
				delete keyed;

				return srtp_err_status_alloc_fail;
			}

			keyed->ctx = EVP_CIPHER_CTX_new();

			if (!keyed->ctx)
			{
				delete keyed;

				return srtp_err_status_alloc_fail;
			}

			// The caller's use is counted before the key is set, so that on failure Release brings
			// it from 1 to 0, frees everything and balances the live count.
			keyed->users = 1u;
			++LiveOpenSslContexts;

			// Expands the key without an IV. The encrypt direction given here is provisional:
			// counter mode works the same both ways, and GCM sets its direction again with each
			// IV.
			if (EVP_CipherInit_ex(keyed->ctx, evpCipher, nullptr, key, nullptr, 1) != 1)
			{
				Release(keyed);

				return srtp_err_status_init_fail;
			}

			keyed->evpCipher = evpCipher;
			keyed->keyLength = keyLength;
			std::memcpy(keyed->key, key, keyLength);

			// The group takes a second use, so a new context leaves here with 2 users inside a
			// scope and 1 outside. It is offered only once fully keyed, so a failed one is never
			// found by a later search.
			if (CurrentGroup)
			{
				CurrentGroup->contexts.push_back(keyed);
				++keyed->users;
			}

			*out = keyed;

			return srtp_err_status_ok;
		}

		// Keys a cipher of either mode, dropping the context it had.
		template<typename Cipher>
		srtp_err_status_t KeyCipher(Cipher* cipher, const uint8_t* key, size_t keyLength)
		{
			Release(cipher->keyed);

			// Cleared before the new context is asked for: if that fails, the cipher keeps no
			// pointer to a context it has already released, and deleting it remains valid.
			cipher->keyed = nullptr;
			cipher->ctx   = nullptr;

			const srtp_err_status_t err = GetKeyedContext(cipher->evpCipher, key, keyLength, &cipher->keyed);

			if (err == srtp_err_status_ok)
			{
				cipher->ctx = cipher->keyed->ctx;
			}

			return err;
		}

		/* AES-ICM (AES in counter mode, RFC 3711 section 4.1.1). */

		struct IcmCipher
		{
			srtp_cipher_t cipher;
			// The keyed context, perhaps shared, and its OpenSSL context.
			KeyedContext* keyed{ nullptr };
			// The same pointer as keyed->ctx, kept here to spare the per-packet functions one
			// indirection. It is null until the cipher is keyed, so keying must come before the
			// first IV.
			EVP_CIPHER_CTX* ctx{ nullptr };
			const EVP_CIPHER* evpCipher{ nullptr };
			size_t aesKeyLength{ 0u };
			// The salt, as the counter's start offset (its two low bytes 0).
			uint8_t offset[16]{};
		};

		// Declared ahead because the allocators need the addresses of these tables, while the
		// tables, defined further down, name the allocators.
		extern const srtp_cipher_type_t IcmCipherType128;
		extern const srtp_cipher_type_t IcmCipherType256;

		// A cipher of either mode: the libsrtp object and its state in one
		// block; its OpenSSL context comes with the key.
		template<typename Cipher>
		srtp_err_status_t NewCipher(
		  srtp_cipher_pointer_t* cp, int keyLen, const srtp_cipher_type_t* type, const EVP_CIPHER* evpCipher, Cipher** out)
		{
			auto* cipher = new (std::nothrow) Cipher();

			if (!cipher)
			{
				return srtp_err_status_alloc_fail;
			}

			cipher->evpCipher        = evpCipher;
			cipher->cipher.type      = type;
			// The state points back to the whole block that contains the libsrtp object. The
			// functions in the tables get this pointer and cast it to their own type, and deletion
			// frees the block through it.
			cipher->cipher.state     = cipher;
			cipher->cipher.key_len   = keyLen;
			cipher->cipher.algorithm = type->id;

			*cp  = &cipher->cipher;
			*out = cipher;
			++LiveContexts;

			return srtp_err_status_ok;
		}

		// Works for keyed and unkeyed ciphers alike. Only this cipher's use of the context is
		// released; other ciphers or a group may still hold it. The block is wiped because it can
		// contain the salt.
		template<typename Cipher>
		srtp_err_status_t DeleteCipher(srtp_cipher_pointer_t cp)
		{
			auto* cipher = static_cast<Cipher*>(cp->state);

			Release(cipher->keyed);
			OPENSSL_cleanse(static_cast<void*>(cipher), sizeof(Cipher));
			delete cipher;
			--LiveContexts;

			return srtp_err_status_ok;
		}

		// The key length libsrtp gives includes the salt: 16 + 14 = 30 bytes for AES-128 and 32 +
		// 14 = 46 for AES-256. Another length is refused before anything is allocated. The tag
		// length is ignored, as counter mode produces no tag.
		srtp_err_status_t IcmAlloc(
		  srtp_cipher_pointer_t* cp, int keyLen, int /*tagLen*/, const srtp_cipher_type_t* type)
		{
			const bool is128 = type == &IcmCipherType128;
			const int expected =
			  is128 ? SRTP_AES_ICM_128_KEY_LEN_WSALT : SRTP_AES_ICM_256_KEY_LEN_WSALT;

			if (keyLen != expected)
			{
				return srtp_err_status_bad_param;
			}

			IcmCipher* icm{ nullptr };
			const srtp_err_status_t err = NewCipher(cp, keyLen, type, is128 ? Aes128Ctr : Aes256Ctr, &icm);

			if (err == srtp_err_status_ok)
			{
				icm->aesKeyLength = is128 ? SRTP_AES_128_KEY_LEN : SRTP_AES_256_KEY_LEN;
			}

			return err;
		}

		srtp_err_status_t IcmAlloc128(srtp_cipher_pointer_t* cp, int keyLen, int tagLen)
		{
			return IcmAlloc(cp, keyLen, tagLen, &IcmCipherType128);
		}

		srtp_err_status_t IcmAlloc256(srtp_cipher_pointer_t* cp, int keyLen, int tagLen)
		{
			return IcmAlloc(cp, keyLen, tagLen, &IcmCipherType256);
		}

		// The key is the AES key followed by the 14-byte salt.
		srtp_err_status_t IcmInit(void* state, const uint8_t* key)
		{
			auto* icm = static_cast<IcmCipher*>(state);

			// The salt starts right after the AES key: with AES-128 the key is bytes 0 to 15 and
			// the salt bytes 16 to 29.
			std::memcpy(icm->offset, key + icm->aesKeyLength, SRTP_SALT_LEN);
			// The salt covers 14 of the 16 counter bytes. The last two come from the IV alone and
			// are where the counting of 16-byte blocks begins.
			icm->offset[14] = 0u;
			icm->offset[15] = 0u;

			return KeyCipher(icm, key, icm->aesKeyLength);
		}

		// The 16-byte IV is XORed onto the salt; the keystream restarts.
		srtp_err_status_t IcmSetIv(void* state, uint8_t* iv, srtp_cipher_direction_t /*direction*/)
		{
			auto* icm = static_cast<IcmCipher*>(state);
			uint8_t counter[16];

			for (size_t i{ 0u }; i < sizeof(counter); ++i)
			{
				// In the self-test below, salt byte 0xf0 meets IV byte 0 and stays 0xf0, while the
				// zero at index 14 meets 0xfe and becomes 0xfe.
				counter[i] = icm->offset[i] ^ iv[i];
			}

			// Null for the algorithm and the key keeps the ones already set, so a new packet costs
			// only a counter reset and not a key expansion.
			if (EVP_EncryptInit_ex(icm->ctx, nullptr, nullptr, nullptr, counter) != 1)
			{
				return srtp_err_status_cipher_fail;
			}

			return srtp_err_status_ok;
		}

		// Encryption and decryption are the same XOR with the keystream, which
		// goes on across calls until the next IV.
		srtp_err_status_t IcmEncrypt(void* state, uint8_t* buffer, unsigned int* octets)
		{
			auto* icm = static_cast<IcmCipher*>(state);
			int outLen{ 0 };

			if (*octets == 0u)
			{
				return srtp_err_status_ok;
			}

			// The data is transformed in place. Counter mode has no padding, so the output must be
			// as long as the input. After a first call with 20 octets, the next one continues 4
			// bytes into the second 16-byte block.
			if (
			  EVP_EncryptUpdate(icm->ctx, buffer, &outLen, buffer, static_cast<int>(*octets)) != 1 ||
			  static_cast<unsigned int>(outLen) != *octets)
			{
				return srtp_err_status_cipher_fail;
			}

			return srtp_err_status_ok;
		}

		/* AES-GCM (RFC 7714). */

		struct GcmCipher
		{
			srtp_cipher_t cipher;
			KeyedContext* keyed{ nullptr };
			EVP_CIPHER_CTX* ctx{ nullptr };
			const EVP_CIPHER* evpCipher{ nullptr };
			int tagLength{ 16 };
			// Any means that no IV has been set since keying; the AAD, data and tag functions
			// refuse to work in that state.
			srtp_cipher_direction_t direction{ srtp_direction_any };
		};

		extern const srtp_cipher_type_t GcmCipherType128;
		extern const srtp_cipher_type_t GcmCipherType256;

		// Here the salt is 12 bytes, so the expected lengths are 16 + 12 = 28 and 32 + 12 = 44.
		// Tags of 8 or 16 bytes are accepted and no others.
		srtp_err_status_t GcmAlloc(
		  srtp_cipher_pointer_t* cp, int keyLen, int tagLen, const srtp_cipher_type_t* type)
		{
			const bool is128 = type == &GcmCipherType128;
			const int expected =
			  is128 ? SRTP_AES_GCM_128_KEY_LEN_WSALT : SRTP_AES_GCM_256_KEY_LEN_WSALT;

			if (keyLen != expected || (tagLen != 8 && tagLen != 16))
			{
				return srtp_err_status_bad_param;
			}

			GcmCipher* gcm{ nullptr };
			const srtp_err_status_t err = NewCipher(cp, keyLen, type, is128 ? Aes128Gcm : Aes256Gcm, &gcm);

			if (err == srtp_err_status_ok)
			{
				gcm->tagLength = tagLen;
			}

			return err;
		}

		srtp_err_status_t GcmAlloc128(srtp_cipher_pointer_t* cp, int keyLen, int tagLen)
		{
			return GcmAlloc(cp, keyLen, tagLen, &GcmCipherType128);
		}

		srtp_err_status_t GcmAlloc256(srtp_cipher_pointer_t* cp, int keyLen, int tagLen)
		{
			return GcmAlloc(cp, keyLen, tagLen, &GcmCipherType256);
		}

		// Only the AES key is used here: libsrtp builds the 12-byte IV from
		// the salt itself.
		srtp_err_status_t GcmInit(void* state, const uint8_t* key)
		{
			auto* gcm = static_cast<GcmCipher*>(state);

			// Reset on every keying, so that an IV given under the previous key cannot be used
			// with the new one.
			gcm->direction = srtp_direction_any;

			// The length comes from the algorithm, 16 or 32, and not from the libsrtp object,
			// whose key length also counts the salt.
			return KeyCipher(gcm, key, static_cast<size_t>(EVP_CIPHER_get_key_length(gcm->evpCipher)));
		}

		// Starts a packet. The order is IV, then AAD, then data, then the tag when encrypting;
		// decryption takes the tag together with the data. The direction must be explicit because
		// a tag is either produced or checked.
		srtp_err_status_t GcmSetIv(void* state, uint8_t* iv, srtp_cipher_direction_t direction)
		{
			auto* gcm = static_cast<GcmCipher*>(state);

			if (direction != srtp_direction_encrypt && direction != srtp_direction_decrypt)
			{
				return srtp_err_status_bad_param;
			}

			gcm->direction = direction;

			const int enc = direction == srtp_direction_encrypt ? 1 : 0;

			// The key stays and only the IV and direction change. The direction is passed each
			// time because a sender and a receiver with the same key may share this context.
			if (EVP_CipherInit_ex(gcm->ctx, nullptr, nullptr, nullptr, iv, enc) != 1)
			{
				return srtp_err_status_init_fail;
			}

			return srtp_err_status_ok;
		}

		// May be called more than once (SRTCP adds its trailer), always before
		// the data.
		srtp_err_status_t GcmSetAad(void* state, const uint8_t* aad, uint32_t aadLen)
		{
			auto* gcm = static_cast<GcmCipher*>(state);
			int outLen{ 0 };

			if (gcm->direction == srtp_direction_any)
			{
				return srtp_err_status_bad_param;
			}

			if (aadLen == 0u)
			{
				return srtp_err_status_ok;
			}

			// A null output buffer tells OpenSSL that the input is only authenticated and not
			// encrypted.
			if (EVP_CipherUpdate(gcm->ctx, nullptr, &outLen, aad, static_cast<int>(aadLen)) != 1)
			{
				return srtp_err_status_algo_fail;
			}

			return srtp_err_status_ok;
		}

		// Encrypts in place and leaves the length unchanged; the tag is a separate step through
		// GcmGetTag. With zero octets nothing is encrypted, and the tag then covers the AAD alone.
		srtp_err_status_t GcmEncrypt(void* state, uint8_t* buffer, unsigned int* octets)
		{
			auto* gcm = static_cast<GcmCipher*>(state);
			int outLen{ 0 };

			if (gcm->direction != srtp_direction_encrypt)
			{
				return srtp_err_status_bad_param;
			}

			if (
			  *octets != 0u &&
			  (EVP_CipherUpdate(gcm->ctx, buffer, &outLen, buffer, static_cast<int>(*octets)) != 1 ||
			   static_cast<unsigned int>(outLen) != *octets))
			{
				return srtp_err_status_cipher_fail;
			}

			return srtp_err_status_ok;
		}

		// Completes the encryption and gives the tag.
		srtp_err_status_t GcmGetTag(void* state, uint8_t* tag, uint32_t* len)
		{
			auto* gcm = static_cast<GcmCipher*>(state);
			// Finalising GCM writes no data, but the call takes an output buffer all the same.
			uint8_t none[16];
			int outLen{ 0 };

			if (gcm->direction != srtp_direction_encrypt)
			{
				return srtp_err_status_bad_param;
			}

			// The tag exists only once the encryption is finalised, so the two calls cannot be
			// swapped. With a tag length of 8, the first 8 bytes of the full 16-byte tag are
			// given.
			if (
			  EVP_CipherFinal_ex(gcm->ctx, none, &outLen) != 1 ||
			  EVP_CIPHER_CTX_ctrl(gcm->ctx, EVP_CTRL_GCM_GET_TAG, gcm->tagLength, tag) != 1)
			{
				return srtp_err_status_algo_fail;
			}

			*len = static_cast<uint32_t>(gcm->tagLength);

			return srtp_err_status_ok;
		}

		// The given octets end with the tag; on success they are the plain
		// text without it.
		srtp_err_status_t GcmDecrypt(void* state, uint8_t* buffer, unsigned int* octets)
		{
			auto* gcm = static_cast<GcmCipher*>(state);
			const auto tagLength = static_cast<unsigned int>(gcm->tagLength);
			uint8_t none[16];
			int outLen{ 0 };

			// Input shorter than the tag is refused here, as the unsigned subtraction below would
			// otherwise wrap to a huge length. In the self-test, 76 octets with a 16-byte tag
			// leave 60 of text.
			if (gcm->direction != srtp_direction_decrypt || *octets < tagLength)
			{
				return srtp_err_status_bad_param;
			}

			const unsigned int textLength = *octets - tagLength;

			// The expected tag is handed over before finalising, which is where OpenSSL compares
			// it with the computed one.
			if (
			  EVP_CIPHER_CTX_ctrl(
			    gcm->ctx, EVP_CTRL_GCM_SET_TAG, gcm->tagLength, buffer + textLength) != 1)
			{
				return srtp_err_status_algo_fail;
			}

			if (
			  textLength != 0u &&
			  (EVP_CipherUpdate(gcm->ctx, buffer, &outLen, buffer, static_cast<int>(textLength)) != 1 ||
			   static_cast<unsigned int>(outLen) != textLength))
			{
				return srtp_err_status_cipher_fail;
			}

			// A mismatch shows only here, after the buffer has been decrypted in place. On failure
			// the caller must discard the buffer; the octet count then still includes the tag.
			if (EVP_CipherFinal_ex(gcm->ctx, none, &outLen) != 1)
			{
				return srtp_err_status_auth_fail;
			}

			*octets = textLength;

			return srtp_err_status_ok;
		}

		/* HMAC-SHA1 (RFC 2104), the tag truncated to the session's length. */

		constexpr size_t Sha1BlockLength{ 64u };

		// The inner and outer members are the hash states after one block of key XOR pad, fixed
		// from keying on. The work member is the running hash of the current message and is
		// overwritten from them.
		struct HmacSha1Auth
		{
			srtp_auth_t auth;
			SHA_CTX inner;
			SHA_CTX outer;
			SHA_CTX work;
		};

		extern const srtp_auth_type_t HmacSha1AuthType;

		srtp_err_status_t HmacAlloc(srtp_auth_pointer_t* ap, int keyLen, int outLen)
		{
			// HMAC would first hash a key longer than the 64-byte block; that case is not handled,
			// so such keys are refused. The output can be at most the 20 bytes of a SHA-1 digest.
			if (keyLen < 0 || keyLen > static_cast<int>(Sha1BlockLength) || outLen < 0 || outLen > SHA_DIGEST_LENGTH)
			{
				return srtp_err_status_bad_param;
			}

			auto* hmac = new (std::nothrow) HmacSha1Auth();

			if (!hmac)
			{
				return srtp_err_status_alloc_fail;
			}

			hmac->auth.type       = &HmacSha1AuthType;
			hmac->auth.state      = hmac;
			hmac->auth.out_len    = outLen;
			hmac->auth.key_len    = keyLen;
			hmac->auth.prefix_len = 0;

			*ap = &hmac->auth;
			++LiveContexts;

			return srtp_err_status_ok;
		}

		srtp_err_status_t HmacDealloc(srtp_auth_pointer_t ap)
		{
			auto* hmac = static_cast<HmacSha1Auth*>(ap->state);

			// The pad states are as good as the key.
			OPENSSL_cleanse(hmac, sizeof(*hmac));
			delete hmac;
			--LiveContexts;

			return srtp_err_status_ok;
		}

		srtp_err_status_t HmacInit(void* state, const uint8_t* key, int keyLen)
		{
			auto* hmac = static_cast<HmacSha1Auth*>(state);
			uint8_t pad[Sha1BlockLength];

			if (keyLen < 0 || keyLen > static_cast<int>(Sha1BlockLength))
			{
				return srtp_err_status_bad_param;
			}

			// 0x36 is the inner pad of HMAC and 0x5C the outer one. A key shorter than 64 bytes
			// leaves the rest of the pad as it is, which equals padding the key with zeros. For
			// the key "Jefe", the first byte 0x4A gives 0x7C here and 0x16 in the outer pad.
			std::memset(pad, 0x36, sizeof(pad));

			for (int i{ 0 }; i < keyLen; ++i)
			{
				pad[i] ^= key[i];
			}

			SHA1_Init(&hmac->inner);
			SHA1_Update(&hmac->inner, pad, sizeof(pad));

			std::memset(pad, 0x5C, sizeof(pad));

			for (int i{ 0 }; i < keyLen; ++i)
			{
				pad[i] ^= key[i];
			}

			SHA1_Init(&hmac->outer);
			SHA1_Update(&hmac->outer, pad, sizeof(pad));

			// XORing the pad with its constant would give the key back, so it must not stay on the
			// stack.
			OPENSSL_cleanse(pad, sizeof(pad));

			// Lets a message begin right after keying, without a call to HmacStart.
			hmac->work = hmac->inner;

			return srtp_err_status_ok;
		}

		// Begins a new message and drops whatever an unfinished one had added.
		srtp_err_status_t HmacStart(void* state)
		{
			auto* hmac = static_cast<HmacSha1Auth*>(state);

			hmac->work = hmac->inner;

			return srtp_err_status_ok;
		}

		// Adds a part of a message that comes in pieces. The last piece goes to HmacCompute, which
		// also accepts a whole message at once.
		srtp_err_status_t HmacUpdate(void* state, const uint8_t* buffer, int octets)
		{
			auto* hmac = static_cast<HmacSha1Auth*>(state);

			if (octets < 0)
			{
				return srtp_err_status_bad_param;
			}

			SHA1_Update(&hmac->work, buffer, static_cast<size_t>(octets));

			return srtp_err_status_ok;
		}

		// Adds the last piece and finishes the tag. The length written is the one passed in, not
		// the one given at allocation: with 10, the tag is the first 10 of the 20 digest bytes.
		srtp_err_status_t HmacCompute(void* state, const uint8_t* buffer, int octets, int tagLen, uint8_t* tag)
		{
			auto* hmac = static_cast<HmacSha1Auth*>(state);
			uint8_t digest[SHA_DIGEST_LENGTH];

			if (octets < 0 || tagLen < 0 || tagLen > SHA_DIGEST_LENGTH)
			{
				return srtp_err_status_bad_param;
			}

			SHA1_Update(&hmac->work, buffer, static_cast<size_t>(octets));
			SHA1_Final(digest, &hmac->work);

			// HMAC is the outer hash of the inner digest. Restarting from the stored outer state
			// saves hashing the key block again, and the digest buffer is reused for the final
			// result.
			hmac->work = hmac->outer;

			SHA1_Update(&hmac->work, digest, sizeof(digest));
			SHA1_Final(digest, &hmac->work);

			std::memcpy(tag, digest, static_cast<size_t>(tagLen));

			// Ready for the next message without a start.
			hmac->work = hmac->inner;

			return srtp_err_status_ok;
		}

		/* Self-test data: libsrtp checks a type against it when it is
		 * registered (and also against the data of the type it replaces). */

		// NIST SP 800-38A F.5.1 (CTR-AES128): counter f0f1...feff, that is the
		// salt f0...fd with the IV's last two bytes feff.
		const uint8_t IcmKey128[30]{ 0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
			                           0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
			                           0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd };
		// NIST SP 800-38A F.5.5 (CTR-AES256), same counter.
		const uint8_t IcmKey256[46]{ 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0,
			                           0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7,
			                           0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4, 0xf0, 0xf1, 0xf2, 0xf3,
			                           0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd };
		// Not const, unlike the data around it, because libsrtp takes the IV through a pointer to
		// non-const.
		uint8_t IcmIv[16]{ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xff };
		const uint8_t IcmPlaintext[32]{ 0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
			                              0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
			                              0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51 };
		const uint8_t IcmCiphertext128[32]{ 0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26, 0x1b, 0xef, 0x68,
			                                  0x64, 0x99, 0x0d, 0xb6, 0xce, 0x98, 0x06, 0xf6, 0x6b, 0x79, 0x70,
			                                  0xfd, 0xff, 0x86, 0x17, 0x18, 0x7b, 0xb9, 0xff, 0xfd, 0xff };
		const uint8_t IcmCiphertext256[32]{ 0x60, 0x1e, 0xc3, 0x13, 0x77, 0x57, 0x89, 0xa5, 0xb7, 0xa7, 0xf5,
			                                  0x04, 0xbb, 0xf3, 0xd2, 0x28, 0xf4, 0x43, 0xe3, 0xca, 0x4d, 0x62,
			                                  0xb5, 0x9a, 0xca, 0x84, 0xe9, 0x90, 0xca, 0xca, 0xf5, 0xc5 };

		// The lengths are those of the key with its salt (16 + 14 = 30), the plain text and the
		// ciphertext. The AAD and tag entries are empty since this mode has neither.
		const srtp_cipher_test_case_t IcmTest128{
			30, IcmKey128, IcmIv, 32, IcmPlaintext, 32, IcmCiphertext128, 0, nullptr, 0, nullptr
		};
		const srtp_cipher_test_case_t IcmTest256{
			46, IcmKey256, IcmIv, 32, IcmPlaintext, 32, IcmCiphertext256, 0, nullptr, 0, nullptr
		};

		// The GCM specification's test cases 4 (AES-128) and 16 (AES-256):
		// 60 bytes of plain text, 20 of AAD; the ciphertext ends with the tag.
		// The key buffers carry 12 salt bytes that the cipher does not use.
		const uint8_t GcmKey128[28]{ 0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65, 0x73, 0x1c, 0x6d, 0x6a,
			                           0x8f, 0x94, 0x67, 0x30, 0x83, 0x08, 0,    0,    0,    0,
			                           0,    0,    0,    0,    0,    0,    0,    0 };
		const uint8_t GcmKey256[44]{ 0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65, 0x73, 0x1c, 0x6d, 0x6a, 0x8f,
			                           0x94, 0x67, 0x30, 0x83, 0x08, 0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65,
			                           0x73, 0x1c, 0x6d, 0x6a, 0x8f, 0x94, 0x67, 0x30, 0x83, 0x08, 0,
			                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0 };
		uint8_t GcmIv[12]{ 0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88 };
		const uint8_t GcmAad[20]{ 0xfe, 0xed, 0xfa, 0xce, 0xde, 0xad, 0xbe, 0xef, 0xfe, 0xed,
			                        0xfa, 0xce, 0xde, 0xad, 0xbe, 0xef, 0xab, 0xad, 0xda, 0xd2 };
		const uint8_t GcmPlaintext[60]{ 0xd9, 0x31, 0x32, 0x25, 0xf8, 0x84, 0x06, 0xe5, 0xa5, 0x59, 0x09, 0xc5,
			                              0xaf, 0xf5, 0x26, 0x9a, 0x86, 0xa7, 0xa9, 0x53, 0x15, 0x34, 0xf7, 0xda,
			                              0x2e, 0x4c, 0x30, 0x3d, 0x8a, 0x31, 0x8a, 0x72, 0x1c, 0x3c, 0x0c, 0x95,
			                              0x95, 0x68, 0x09, 0x53, 0x2f, 0xcf, 0x0e, 0x24, 0x49, 0xa6, 0xb5, 0x25,
			                              0xb1, 0x6a, 0xed, 0xf5, 0xaa, 0x0d, 0xe6, 0x57, 0xba, 0x63, 0x7b, 0x39 };
		const uint8_t GcmCiphertext128[76]{
			0x42, 0x83, 0x1e, 0xc2, 0x21, 0x77, 0x74, 0x24, 0x4b, 0x72, 0x21, 0xb7, 0x84, 0xd0, 0xd4, 0x9c,
			0xe3, 0xaa, 0x21, 0x2f, 0x2c, 0x02, 0xa4, 0xe0, 0x35, 0xc1, 0x7e, 0x23, 0x29, 0xac, 0xa1, 0x2e,
			0x21, 0xd5, 0x14, 0xb2, 0x54, 0x66, 0x93, 0x1c, 0x7d, 0x8f, 0x6a, 0x5a, 0xac, 0x84, 0xaa, 0x05,
			0x1b, 0xa3, 0x0b, 0x39, 0x6a, 0x0a, 0xac, 0x97, 0x3d, 0x58, 0xe0, 0x91, 0x5b, 0xc9, 0x4f, 0xbc,
			0x32, 0x21, 0xa5, 0xdb, 0x94, 0xfa, 0xe9, 0x5a, 0xe7, 0x12, 0x1a, 0x47
		};
		const uint8_t GcmCiphertext256[76]{
			0x52, 0x2d, 0xc1, 0xf0, 0x99, 0x56, 0x7d, 0x07, 0xf4, 0x7f, 0x37, 0xa3, 0x2a, 0x84, 0x42, 0x7d,
			0x64, 0x3a, 0x8c, 0xdc, 0xbf, 0xe5, 0xc0, 0xc9, 0x75, 0x98, 0xa2, 0xbd, 0x25, 0x55, 0xd1, 0xaa,
			0x8c, 0xb0, 0x8e, 0x48, 0x59, 0x0d, 0xbb, 0x3d, 0xa7, 0xb0, 0x8b, 0x10, 0x56, 0x82, 0x88, 0x38,
			0xc5, 0xf6, 0x1e, 0x63, 0x93, 0xba, 0x7a, 0x0a, 0xbc, 0xc9, 0xf6, 0x62, 0x76, 0xfc, 0x6e, 0xce,
			0x0f, 0x4e, 0x17, 0x68, 0xcd, 0xdf, 0x88, 0x53, 0xbb, 0x2d, 0x55, 0x1b
		};

		// The ciphertext length includes the tag: 60 + 16 = 76. The 20 is the AAD length and the
		// last 16 the tag length.
		const srtp_cipher_test_case_t GcmTest128{ 28, GcmKey128, GcmIv, 60, GcmPlaintext, 76, GcmCiphertext128,
			                                        20, GcmAad,    16,    nullptr };
		const srtp_cipher_test_case_t GcmTest256{ 44, GcmKey256, GcmIv, 60, GcmPlaintext, 76, GcmCiphertext256,
			                                        20, GcmAad,    16,    nullptr };

		// RFC 2202 test case 2 (HMAC-SHA1, key "Jefe").
		const uint8_t HmacKey[4]{ 'J', 'e', 'f', 'e' };
		const uint8_t HmacData[28]{ 'w', 'h', 'a', 't', ' ', 'd', 'o', ' ', 'y', 'a', ' ', 'w', 'a', 'n',
			                          't', ' ', 'f', 'o', 'r', ' ', 'n', 'o', 't', 'h', 'i', 'n', 'g', '?' };
		const uint8_t HmacTag[20]{ 0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
			                         0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79 };

		const srtp_auth_test_case_t HmacTest{ 4, HmacKey, 28, HmacData, 20, HmacTag, nullptr };

		// The entries are positional. Encryption and decryption are the same function, and the
		// null entries are the AAD and tag functions, which this mode lacks.
		const srtp_cipher_type_t IcmCipherType128{ IcmAlloc128, DeleteCipher<IcmCipher>, IcmInit,   nullptr,
			                                         IcmEncrypt,  IcmEncrypt, IcmSetIv,  nullptr,
			                                         "AES-128 counter mode (OpenSSL)", &IcmTest128, SRTP_AES_ICM_128 };
		const srtp_cipher_type_t IcmCipherType256{ IcmAlloc256, DeleteCipher<IcmCipher>, IcmInit,   nullptr,
			                                         IcmEncrypt,  IcmEncrypt, IcmSetIv,  nullptr,
			                                         "AES-256 counter mode (OpenSSL)", &IcmTest256, SRTP_AES_ICM_256 };
		// Here the AAD and tag entries are filled, and decryption has its own function because it
		// must also check the tag.
		const srtp_cipher_type_t GcmCipherType128{ GcmAlloc128, DeleteCipher<GcmCipher>, GcmInit,  GcmSetAad,
			                                         GcmEncrypt,  GcmDecrypt, GcmSetIv, GcmGetTag,
			                                         "AES-128 GCM (OpenSSL)", &GcmTest128, SRTP_AES_GCM_128 };
		const srtp_cipher_type_t GcmCipherType256{ GcmAlloc256, DeleteCipher<GcmCipher>, GcmInit,  GcmSetAad,
			                                         GcmEncrypt,  GcmDecrypt, GcmSetIv, GcmGetTag,
			                                         "AES-256 GCM (OpenSSL)", &GcmTest256, SRTP_AES_GCM_256 };
		const srtp_auth_type_t HmacSha1AuthType{ HmacAlloc,   HmacDealloc, HmacInit, HmacCompute,
			                                       HmacUpdate, HmacStart,   "HMAC-SHA1 (OpenSSL)", &HmacTest,
			                                       SRTP_HMAC_SHA1 };

		std::once_flag FetchOnce;
		// Keeps the outcome of the single fetch. If it failed, later calls to Install do not fetch
		// again but throw each time.
		bool Fetched{ false };
	} // namespace

	// May be called again: the fetch is skipped and the types are registered once more. A throw on
	// one type leaves those before it already replaced.
	void Install()
	{
		std::call_once(
		  FetchOnce,
		  []
		  {
			  // These pointers are kept for the life of the process, since ciphers and keyed
			  // contexts hold them without a reference of their own.
			  Aes128Ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
			  Aes256Ctr = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
			  Aes128Gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
			  Aes256Gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
			  Fetched   = Aes128Ctr && Aes256Ctr && Aes128Gcm && Aes256Gcm;
		  });

		if (!Fetched)
		{
			SV_THROW_ERROR("EVP_CIPHER_fetch() failed");
		}

		for (const srtp_cipher_type_t* type :
		     { &IcmCipherType128, &IcmCipherType256, &GcmCipherType128, &GcmCipherType256 })
		{
			// Registration runs the self-tests, which allocate and key real ciphers, so the
			// algorithms must have been fetched by now.
			const srtp_err_status_t err = srtp_replace_cipher_type(type, type->id);

			if (err != srtp_err_status_ok)
			{
				SV_THROW_ERROR(
				  "srtp_replace_cipher_type() failed for %s: %s",
				  type->description,
				  DepLibSRTP::GetErrorString(err).c_str());
			}
		}

		const srtp_err_status_t err = srtp_replace_auth_type(&HmacSha1AuthType, SRTP_HMAC_SHA1);

		if (err != srtp_err_status_ok)
		{
			SV_THROW_ERROR(
			  "srtp_replace_auth_type() failed for %s: %s",
			  HmacSha1AuthType.description,
			  DepLibSRTP::GetErrorString(err).c_str());
		}

		SV_DEBUG_TAG(srtp, "OpenSSL cipher and authentication types installed");
	}

	// Gives the tables directly, without going through libsrtp's registry. An id other than these
	// four gives null. Ciphers allocated from a table still need Install to have run.
	const srtp_cipher_type_t* GetCipherType(int id)
	{
		switch (id)
		{
			case SRTP_AES_ICM_128:
				return &IcmCipherType128;
			case SRTP_AES_ICM_256:
				return &IcmCipherType256;
			case SRTP_AES_GCM_128:
				return &GcmCipherType128;
			case SRTP_AES_GCM_256:
				return &GcmCipherType256;
			default:
				return nullptr;
		}
	}

	// Unlike the ciphers, this type uses no fetched algorithm, so it also works before Install.
	const srtp_auth_type_t* GetHmacSha1AuthType()
	{
		return &HmacSha1AuthType;
	}

	size_t GetLiveContexts()
	{
		return LiveContexts.load();
	}

	// Includes contexts that only a group still holds, so the count may stay above zero after the
	// last cipher is deleted.
	size_t GetLiveOpenSslContexts()
	{
		return LiveOpenSslContexts.load();
	}

	ShareGroup::ShareGroup() : entries(new Entries())
	{
	}

	// Gives up the group's use of each context and no more. Ciphers still using one keep it alive,
	// so a group may be destroyed before them.
	ShareGroup::~ShareGroup()
	{
		for (KeyedContext* keyed : this->entries->contexts)
		{
			Release(keyed);
		}

		delete this->entries;
	}

	// The number of distinct algorithm and key pairs the group offers, not the number of ciphers
	// using them.
	size_t ShareGroup::GetSize() const
	{
		return this->entries->contexts.size();
	}

	// Sharing is decided when a cipher is keyed, so that is what must happen inside the scope;
	// allocation alone does not matter. The group must outlive the scope. In nested scopes only
	// the innermost group is searched.
	ShareScope::ShareScope(ShareGroup& group) : previous(CurrentGroup)
	{
		CurrentGroup = group.entries;
	}

	// Puts back the enclosing scope's group, or null. Scopes must therefore end in reverse order
	// of creation and on the thread that created them.
	ShareScope::~ShareScope()
	{
		CurrentGroup = this->previous;
	}
} // namespace RTC::SrtpCrypto
