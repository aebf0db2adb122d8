// Runs one DTLS endpoint over OpenSSL memory BIOs and derives SRTP keys from its handshake.
// ClassInit() must run on a thread before endpoints are built there, because they share that
// thread's certificate, context and read buffer. Run() picks the role and starts the handshake;
// ProcessDtlsData() feeds received datagrams in, and outgoing records leave through a BIO callback
// to the listener. CheckStatus() notices the end of the handshake, and the endpoint becomes
// CONNECTED once the remote fingerprint matches and an SRTP suite is agreed. Close and failure
// both go through Reset(), after which Run() can start again.
#define SV_CLASS "RTC::DtlsTransport"

#include "RTC/DtlsTransport.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Every OpenSSL error queued for the current thread, one line each, then the
// queue emptied; one line with the description alone when nothing is queued.
#define LOG_OPENSSL_ERROR(desc)                                                                       \
	do                                                                                                 \
	{                                                                                                  \
		if (ERR_peek_error() == 0)                                                                       \
		{                                                                                                \
			SV_ERROR("OpenSSL error [desc:'%s']", desc);                                                   \
		}                                                                                                \
		else                                                                                             \
		{                                                                                                \
			unsigned long err;                                                                             \
			while ((err = ERR_get_error()) != 0)                                                           \
			{                                                                                              \
				char errorString[256];                                                                       \
				ERR_error_string_n(err, errorString, sizeof(errorString));                                   \
				SV_ERROR("OpenSSL error [desc:'%s', error:'%s']", desc, errorString);                        \
			}                                                                                              \
			ERR_clear_error();                                                                             \
		}                                                                                                \
	} while (false)

namespace RTC
{
	namespace
	{
		// Upper bound in bytes for the datagrams OpenSSL builds. CreateSsl() sets it by hand,
		// since a memory BIO has no network path to ask.
		constexpr int DtlsMtu{ 1350 };
		// Longest retransmission wait SetTimeout() accepts: 29999 ms starts the timer, 30000 ms
		// fails the connection.
		constexpr uint64_t MaxDtlsTimeoutMs{ 29999u };
		// Exporter label defined for DTLS-SRTP by RFC 5764. Both ends must use these exact
		// characters, or they derive different keys from the same handshake.
		constexpr char SrtpExporterLabel[]{ "EXTRACTOR-dtls_srtp" };
		// Room for the longest key plus salt in ExtractSrtpKeys(): 32 + 12 = 44 bytes, against 16
		// + 14 = 30 and 16 + 12 = 28 for the other suites.
		constexpr size_t MaxSrtpMasterLength{ 32u + 12u };
		// Ten 365-day years each way around the creation time.
		constexpr long CertificateValiditySeconds{ 315360000 };

		// The peer must show a certificate, but no trust store judges it: the
		// comparison of its digest with the fingerprint announced by the
		// peer's signalling, after the handshake, is the authentication.
		int OnSslCertificateVerify(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
		{
			return 1;
		}

		// A key file that turns out to be encrypted must fail at once, never
		// wait for a pass phrase on a terminal.
		int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/)
		{
			return 0;
		}

		// Returns null for a value outside the enumeration, which a cast can produce.
		// GenerateFingerprints() throws on null, while CheckRemoteFingerprint() falls back to
		// SHA-512.
		const EVP_MD* GetDigest(DtlsTransport::FingerprintAlgorithm algorithm)
		{
			switch (algorithm)
			{
				case DtlsTransport::FingerprintAlgorithm::SHA1:
					return EVP_sha1();
				case DtlsTransport::FingerprintAlgorithm::SHA224:
					return EVP_sha224();
				case DtlsTransport::FingerprintAlgorithm::SHA256:
					return EVP_sha256();
				case DtlsTransport::FingerprintAlgorithm::SHA384:
					return EVP_sha384();
				case DtlsTransport::FingerprintAlgorithm::SHA512:
					return EVP_sha512();
			}

			return nullptr;
		}

		// Digest bytes as "AB:CD:...", empty when the digest cannot be made.
		std::string GetCertificateFingerprint(X509* cert, const EVP_MD* digest)
		{
			uint8_t binary[EVP_MAX_MD_SIZE];
			unsigned int size{ 0u };

			if (X509_digest(cert, digest, binary, &size) == 0 || size == 0u)
			{
				return {};
			}

			std::string value;

			// Three characters per byte: a 32-byte SHA-256 digest needs 96, of which 95 remain
			// once the trailing colon is dropped.
			value.reserve(size * 3u);

			for (unsigned int i{ 0u }; i < size; ++i)
			{
				char hex[4];

				// Two hexadecimal digits, the colon and the terminating zero fill the four bytes
				// exactly.
				std::snprintf(hex, sizeof(hex), "%.2X:", binary[i]);
				value.append(hex);
			}

			value.pop_back();

			return value;
		}

		// Watches the outgoing BIO and turns OpenSSL's writes into sends. OpenSSL calls it before
		// an operation and again afterwards with BIO_CB_RETURN added. The send happens on the
		// first call, while argp points at the record, and so runs synchronously inside whichever
		// SSL function produced it.
		long OnSslBioOut(
		  BIO* bio,
		  int operationType,
		  const char* argp,
		  size_t len,
		  int /*argi*/,
		  long /*argl*/,
		  int ret,
		  size_t* /*processed*/)
		{
			if (operationType == BIO_CB_WRITE && argp && len > 0u)
			{
				auto* dtlsTransport = reinterpret_cast<DtlsTransport*>(BIO_get_callback_arg(bio));

				dtlsTransport->SendDtlsData(reinterpret_cast<const uint8_t*>(argp), len);

				// A positive value lets the write go ahead; zero or less would make OpenSSL
				// abandon it.
				return 1;
			}

			// The record has been written into the BIO after being passed on:
			// drop it, so that the BIO never accumulates data.
			if (operationType == (BIO_CB_WRITE | BIO_CB_RETURN))
			{
				// BIO_reset() is itself a control operation on this BIO, so it re-enters this
				// function; those calls match neither write case and pass through the branches
				// below.
				const int resetRet = static_cast<int>(BIO_reset(bio));

				if (resetRet != 1)
				{
					SV_ERROR("BIO_reset() failed [ret:%d]", resetRet);
				}

				return ret;
			}

			// After other operations the result is handed back unchanged, since this return value
			// replaces the one the BIO's caller gets.
			if ((operationType & BIO_CB_RETURN) != 0)
			{
				return ret;
			}

			return 1;
		}

		unsigned int OnSslDtlsTimer(SSL* /*ssl*/, unsigned int timerUs)
		{
			return DtlsTransport::GetRetransmissionTimeoutUs(timerUs);
		}
	} // namespace

	/* Static tables. */

	// clang-format off
	const Utils::DenseHashMap<std::string, DtlsTransport::Role> DtlsTransport::String2Role =
	{
		{ "auto",   DtlsTransport::Role::AUTO   },
		{ "client", DtlsTransport::Role::CLIENT },
		{ "server", DtlsTransport::Role::SERVER }
	};

	// Also the list GenerateFingerprints() walks: an entry added here yields another local
	// fingerprint and needs a case in GetDigest().
	const Utils::DenseHashMap<std::string, DtlsTransport::FingerprintAlgorithm> DtlsTransport::String2FingerprintAlgorithm =
	{
		{ "sha-1",   DtlsTransport::FingerprintAlgorithm::SHA1   },
		{ "sha-224", DtlsTransport::FingerprintAlgorithm::SHA224 },
		{ "sha-256", DtlsTransport::FingerprintAlgorithm::SHA256 },
		{ "sha-384", DtlsTransport::FingerprintAlgorithm::SHA384 },
		{ "sha-512", DtlsTransport::FingerprintAlgorithm::SHA512 }
	};

	const Utils::DenseHashMap<DtlsTransport::FingerprintAlgorithm, std::string> DtlsTransport::FingerprintAlgorithm2String =
	{
		{ DtlsTransport::FingerprintAlgorithm::SHA1,   "sha-1"   },
		{ DtlsTransport::FingerprintAlgorithm::SHA224, "sha-224" },
		{ DtlsTransport::FingerprintAlgorithm::SHA256, "sha-256" },
		{ DtlsTransport::FingerprintAlgorithm::SHA384, "sha-384" },
		{ DtlsTransport::FingerprintAlgorithm::SHA512, "sha-512" }
	};

	// Used in both directions: CreateSslCtx() joins the names, in this order, into the offer, and
	// GetNegotiatedSrtpCryptoSuite() maps the agreed name back. The names must be ones OpenSSL
	// knows, and a new suite also needs its lengths in ExtractSrtpKeys().
	const std::vector<DtlsTransport::SrtpCryptoSuiteMapEntry> DtlsTransport::SrtpCryptoSuites =
	{
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM,        "SRTP_AEAD_AES_256_GCM"  },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM,        "SRTP_AEAD_AES_128_GCM"  },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80, "SRTP_AES128_CM_SHA1_80" },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32, "SRTP_AES128_CM_SHA1_32" }
	};
	// clang-format on

	/* Thread variables. */

	thread_local X509* DtlsTransport::certificate{ nullptr };
	thread_local EVP_PKEY* DtlsTransport::privateKey{ nullptr };
	thread_local SSL_CTX* DtlsTransport::sslCtx{ nullptr };
	thread_local std::vector<DtlsTransport::Fingerprint> DtlsTransport::localFingerprints;
	// The next read by any endpoint of the thread overwrites this, so a listener has to use or
	// copy the data before returning.
	thread_local uint8_t DtlsTransport::sslReadBuffer[DtlsTransport::SslReadBufferSize];

	/* Class methods. */

	void DtlsTransport::ClassInit()
	{
		// A second start on the same thread replaces what the first made.
		ClassDestroy();

		// Both paths must be set. With just one of them, that setting has no effect and a
		// certificate is generated.
		if (
		  !Settings::configuration.dtlsCertificateFile.empty() &&
		  !Settings::configuration.dtlsPrivateKeyFile.empty())
		{
			ReadCertificateAndPrivateKeyFromFiles();
		}
		else
		{
			GenerateCertificateAndPrivateKey();
		}

		// Order matters: the context takes the certificate and key made above, and the
		// fingerprints are digests of that certificate.
		CreateSslCtx();
		GenerateFingerprints();
	}

	// Tolerates a partial start and repeated calls, because each pointer is tested and then
	// nulled. The context may go last, as it holds its own references to the key and certificate.
	void DtlsTransport::ClassDestroy()
	{
		if (DtlsTransport::privateKey)
		{
			EVP_PKEY_free(DtlsTransport::privateKey);
			DtlsTransport::privateKey = nullptr;
		}

		if (DtlsTransport::certificate)
		{
			X509_free(DtlsTransport::certificate);
			DtlsTransport::certificate = nullptr;
		}

		if (DtlsTransport::sslCtx)
		{
			SSL_CTX_free(DtlsTransport::sslCtx);
			DtlsTransport::sslCtx = nullptr;
		}

		DtlsTransport::localFingerprints.clear();
	}

	// The internal enumerators sit one above the schema's, so schema value 0 becomes 1 here, and
	// the conversions in the other direction subtract the one again. Reordering either enumeration
	// would silently break these casts.
	DtlsTransport::Role DtlsTransport::RoleFromFbs(FBS::WebRtcTransport::DtlsRole role)
	{
		return static_cast<Role>(static_cast<uint8_t>(role) + 1u);
	}

	FBS::WebRtcTransport::DtlsRole DtlsTransport::RoleToFbs(Role role)
	{
		return static_cast<FBS::WebRtcTransport::DtlsRole>(static_cast<uint8_t>(role) - 1u);
	}

	FBS::WebRtcTransport::DtlsState DtlsTransport::StateToFbs(DtlsState state)
	{
		return static_cast<FBS::WebRtcTransport::DtlsState>(static_cast<uint8_t>(state) - 1u);
	}

	DtlsTransport::FingerprintAlgorithm DtlsTransport::AlgorithmFromFbs(
	  FBS::WebRtcTransport::FingerprintAlgorithm algorithm)
	{
		return static_cast<FingerprintAlgorithm>(static_cast<uint8_t>(algorithm) + 1u);
	}

	FBS::WebRtcTransport::FingerprintAlgorithm DtlsTransport::AlgorithmToFbs(FingerprintAlgorithm algorithm)
	{
		return static_cast<FBS::WebRtcTransport::FingerprintAlgorithm>(static_cast<uint8_t>(algorithm) - 1u);
	}

	// OpenSSL passes the previous wait and gets the next one, in microseconds. Starting from 0 the
	// waits are 100000, 200000, 400000, 800000, 1600000, 3200000 and 6400000, and after that
	// 4000000 each time, which is the answer for any previous wait of 4000000 or more.
	unsigned int DtlsTransport::GetRetransmissionTimeoutUs(unsigned int previousUs)
	{
		if (previousUs == 0u)
		{
			return 100000u;
		}

		if (previousUs < 4000000u)
		{
			return previousUs * 2u;
		}

		return 4000000u;
	}

	// Loads both PEM files or keeps neither: the error path releases whatever was read before
	// throwing. Whether the key belongs to the certificate is tested later, in CreateSslCtx().
	void DtlsTransport::ReadCertificateAndPrivateKeyFromFiles()
	{
		FILE* file = std::fopen(Settings::configuration.dtlsCertificateFile.c_str(), "r");

		if (!file)
		{
			SV_ERROR("error reading DTLS certificate file: %s", std::strerror(errno));

			goto error;
		}

		DtlsTransport::certificate = PEM_read_X509(file, nullptr, NoPassphrase, nullptr);
		// Parsing is over at this point, so the file can be closed before the result is checked,
		// which covers both outcomes.
		std::fclose(file);

		if (!DtlsTransport::certificate)
		{
			LOG_OPENSSL_ERROR("PEM_read_X509() failed");

			goto error;
		}

		file = std::fopen(Settings::configuration.dtlsPrivateKeyFile.c_str(), "r");

		if (!file)
		{
			SV_ERROR("error reading DTLS private key file: %s", std::strerror(errno));

			goto error;
		}

		DtlsTransport::privateKey = PEM_read_PrivateKey(file, nullptr, NoPassphrase, nullptr);
		std::fclose(file);

		if (!DtlsTransport::privateKey)
		{
			LOG_OPENSSL_ERROR("PEM_read_PrivateKey() failed");

			goto error;
		}

		return;

	error:
		ClassDestroy();

		SV_THROW_ERROR("error reading DTLS certificate and private key PEM files");
	}

	// Makes a P-256 key and a certificate for it, held in memory only, so the local fingerprints
	// change with each start.
	void DtlsTransport::GenerateCertificateAndPrivateKey()
	{
		const auto subjectNumber = Utils::Crypto::GetRandomUInt<uint32_t>(100000u, 999999u);
		const std::string subject{ "Solvarien" + std::to_string(subjectNumber) };
		// Declared up here because C++ does not let a goto jump forward past an initialised
		// variable into its scope.
		X509_NAME* certName{ nullptr };

		DtlsTransport::privateKey = EVP_EC_gen("prime256v1");

		if (!DtlsTransport::privateKey)
		{
			LOG_OPENSSL_ERROR("EVP_EC_gen() failed");

			goto error;
		}

		DtlsTransport::certificate = X509_new();

		if (!DtlsTransport::certificate)
		{
			LOG_OPENSSL_ERROR("X509_new() failed");

			goto error;
		}

		// Versions count from zero, so 2 means X.509 v3.
		X509_set_version(DtlsTransport::certificate, 2);

		ASN1_INTEGER_set(
		  X509_get_serialNumber(DtlsTransport::certificate),
		  static_cast<long>(Utils::Crypto::GetRandomUInt<uint32_t>(1000000u, 9999999u)));

		X509_gmtime_adj(X509_getm_notBefore(DtlsTransport::certificate), -1 * CertificateValiditySeconds);
		X509_gmtime_adj(X509_getm_notAfter(DtlsTransport::certificate), CertificateValiditySeconds);

		if (X509_set_pubkey(DtlsTransport::certificate, DtlsTransport::privateKey) == 0)
		{
			LOG_OPENSSL_ERROR("X509_set_pubkey() failed");

			goto error;
		}

		// Points into the certificate and is freed with it, never separately.
		certName = X509_get_subject_name(DtlsTransport::certificate);

		if (!certName)
		{
			LOG_OPENSSL_ERROR("X509_get_subject_name() failed");

			goto error;
		}

		// The first -1 takes the string up to its terminator; the second one and the 0 append the
		// entry as a new element of the name.
		X509_NAME_add_entry_by_txt(
		  certName, "O", MBSTRING_ASC, reinterpret_cast<const uint8_t*>(subject.c_str()), -1, -1, 0);
		X509_NAME_add_entry_by_txt(
		  certName, "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>(subject.c_str()), -1, -1, 0);

		// Self-signed: the issuer is the subject.
		if (X509_set_issuer_name(DtlsTransport::certificate, certName) == 0)
		{
			LOG_OPENSSL_ERROR("X509_set_issuer_name() failed");

			goto error;
		}

		// Has to come last: the signature covers the fields set above, so a later change would
		// invalidate it. The result is the signature size, or 0 on failure.
		if (X509_sign(DtlsTransport::certificate, DtlsTransport::privateKey, EVP_sha256()) == 0)
		{
			LOG_OPENSSL_ERROR("X509_sign() failed");

			goto error;
		}

		return;

	error:
		ClassDestroy();

		SV_THROW_ERROR("DTLS certificate and private key generation failed");
	}

	// Builds the context for the thread's endpoints. On failure it frees just the context; the
	// certificate and key stay until the next ClassDestroy().
	void DtlsTransport::CreateSslCtx()
	{
		std::string dtlsSrtpCryptoSuites;

		DtlsTransport::sslCtx = SSL_CTX_new(DTLS_method());

		if (!DtlsTransport::sslCtx)
		{
			LOG_OPENSSL_ERROR("SSL_CTX_new() failed");

			goto error;
		}

		if (SSL_CTX_use_certificate(DtlsTransport::sslCtx, DtlsTransport::certificate) == 0)
		{
			LOG_OPENSSL_ERROR("SSL_CTX_use_certificate() failed");

			goto error;
		}

		if (SSL_CTX_use_PrivateKey(DtlsTransport::sslCtx, DtlsTransport::privateKey) == 0)
		{
			LOG_OPENSSL_ERROR("SSL_CTX_use_PrivateKey() failed");

			goto error;
		}

		// Catches a certificate and key that do not belong together, as can happen when they come
		// from two files.
		if (SSL_CTX_check_private_key(DtlsTransport::sslCtx) == 0)
		{
			LOG_OPENSSL_ERROR("SSL_CTX_check_private_key() failed");

			goto error;
		}

		// Server's cipher preference, no session tickets, the MTU set by us.
		// Renegotiation is refused: the fingerprint is checked once, after the
		// first handshake, and a second one would go unchecked.
		SSL_CTX_set_options(
		  DtlsTransport::sslCtx,
		  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU |
		    SSL_OP_NO_RENEGOTIATION);

		// With neither cache nor tickets, sessions are not resumed, so each connection makes a
		// full handshake and shows a certificate to compare.
		SSL_CTX_set_session_cache_mode(DtlsTransport::sslCtx, SSL_SESS_CACHE_OFF);

		SSL_CTX_set_verify_depth(DtlsTransport::sslCtx, 4);
		SSL_CTX_set_verify(
		  DtlsTransport::sslCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, OnSslCertificateVerify);

		// Without this callback handshakeJustDone would not be set and no endpoint would reach
		// CONNECTED.
		SSL_CTX_set_info_callback(DtlsTransport::sslCtx, static_cast<void (*)(const SSL*, int, int)>(OnSslInfo));

		if (
		  SSL_CTX_set_cipher_list(
		    DtlsTransport::sslCtx, "DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK") == 0)
		{
			LOG_OPENSSL_ERROR("SSL_CTX_set_cipher_list() failed");

			goto error;
		}

		// Builds the colon-separated form OpenSSL expects, starting
		// "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:", with no colon before the first name.
		for (const auto& entry : DtlsTransport::SrtpCryptoSuites)
		{
			if (!dtlsSrtpCryptoSuites.empty())
			{
				dtlsSrtpCryptoSuites += ":";
			}

			dtlsSrtpCryptoSuites += entry.name;
		}

		SV_DEBUG_2TAGS(dtls, srtp, "setting SRTP crypto suites for DTLS: %s", dtlsSrtpCryptoSuites.c_str());

		// Returns 0 on success.
		if (SSL_CTX_set_tlsext_use_srtp(DtlsTransport::sslCtx, dtlsSrtpCryptoSuites.c_str()) != 0)
		{
			SV_ERROR("SSL_CTX_set_tlsext_use_srtp() failed when entering '%s'", dtlsSrtpCryptoSuites.c_str());
			LOG_OPENSSL_ERROR("SSL_CTX_set_tlsext_use_srtp() failed");

			goto error;
		}

		return;

	error:
		if (DtlsTransport::sslCtx)
		{
			SSL_CTX_free(DtlsTransport::sslCtx);
			DtlsTransport::sslCtx = nullptr;
		}

		SV_THROW_ERROR("SSL context creation failed");
	}

	// Digests the certificate once per known algorithm. The resulting order is the table's
	// iteration order, so nothing should depend on an entry's position.
	void DtlsTransport::GenerateFingerprints()
	{
		DtlsTransport::localFingerprints.clear();

		for (const auto& [algorithmString, algorithm] : DtlsTransport::String2FingerprintAlgorithm)
		{
			const EVP_MD* digest = GetDigest(algorithm);

			if (!digest)
			{
				SV_THROW_ERROR("unknown algorithm");
			}

			const std::string value = GetCertificateFingerprint(DtlsTransport::certificate, digest);

			if (value.empty())
			{
				SV_ERROR("X509_digest() failed");

				SV_THROW_ERROR("Fingerprints generation failed");
			}

			SV_DEBUG_TAG(dtls, "%-7s fingerprint: %s", algorithmString.c_str(), value.c_str());

			DtlsTransport::localFingerprints.push_back({ algorithm, value });
		}
	}

	void DtlsTransport::OnSslInfo(const SSL* ssl, int where, int ret)
	{
		// CreateSsl() stores the endpoint in slot 0. The slot is null until then, hence the test
		// below.
		auto* dtlsTransport = static_cast<DtlsTransport*>(SSL_get_ex_data(ssl, 0));

		if (dtlsTransport)
		{
			dtlsTransport->OnSslInfo(where, ret);
		}
	}

	/* Instance methods. */

	DtlsTransport::DtlsTransport(Listener* listener, SharedInterface* shared)
	  : listener(listener), shared(shared)
	{
		// A constructor that throws gets no destructor call. CreateSsl() has already released its
		// parts when it returns false, and the timer does not exist yet.
		if (!CreateSsl())
		{
			SV_THROW_ERROR("DtlsTransport instance creation failed");
		}

		this->timer = this->shared->CreateTimer(this);
	}

	DtlsTransport::~DtlsTransport()
	{
		if (this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED)
		{
			// Sends a close-notify alert through the listener. In the middle of
			// a handshake OpenSSL refuses and queues an error, which must not
			// stay on the thread for another endpoint to read as its own.
			ERR_clear_error();
			SSL_shutdown(this->ssl);
			ERR_clear_error();
		}

		// Frees both BIOs as well, since SSL_set_bio() handed them over to this object.
		if (this->ssl)
		{
			SSL_free(this->ssl);
		}

		delete this->timer;
	}

	// A fresh SSL object with its two memory BIOs, from the worker's context.
	bool DtlsTransport::CreateSsl()
	{
		this->ssl = SSL_new(DtlsTransport::sslCtx);

		if (!this->ssl)
		{
			LOG_OPENSSL_ERROR("SSL_new() failed");

			return false;
		}

		SSL_set_ex_data(this->ssl, 0, static_cast<void*>(this));

		this->inBio  = BIO_new(BIO_s_mem());
		this->outBio = BIO_new(BIO_s_mem());

		// Until SSL_set_bio() the BIOs are not owned by the SSL object, so they are freed one by
		// one; BIO_free() accepts null. The members are nulled so that nothing points at freed
		// objects.
		if (!this->inBio || !this->outBio)
		{
			LOG_OPENSSL_ERROR("BIO_new() failed");

			BIO_free(this->inBio);
			BIO_free(this->outBio);
			SSL_free(this->ssl);

			this->inBio  = nullptr;
			this->outBio = nullptr;
			this->ssl    = nullptr;

			return false;
		}

		// An empty incoming BIO means "wait for more", not end of stream.
		BIO_set_mem_eof_return(this->inBio, -1);

		SSL_set_mtu(this->ssl, DtlsMtu);
		DTLS_set_link_mtu(this->ssl, DtlsMtu);

		// Set on the outgoing BIO alone. The argument is this endpoint's address, which
		// OnSslBioOut() casts back.
		BIO_set_callback_ex(this->outBio, OnSslBioOut);
		BIO_set_callback_arg(this->outBio, reinterpret_cast<char*>(this));

		SSL_set_bio(this->ssl, this->inBio, this->outBio);

		// Replaces OpenSSL's own retransmission schedule with the one in
		// GetRetransmissionTimeoutUs().
		DTLS_set_timer_cb(this->ssl, OnSslDtlsTimer);

		return true;
	}

	void DtlsTransport::Dump(int indentation) const
	{
		const char* state{ "new" };
		const char* role{ "none " };

		switch (this->state)
		{
			case DtlsState::NEW:
				state = "new";
				break;
			case DtlsState::CONNECTING:
				state = "connecting";
				break;
			case DtlsState::CONNECTED:
				state = "connected";
				break;
			case DtlsState::FAILED:
				state = "failed";
				break;
			case DtlsState::CLOSED:
				state = "closed";
				break;
		}

		if (this->localRole.has_value())
		{
			switch (this->localRole.value())
			{
				case Role::AUTO:
					role = "auto";
					break;
				case Role::CLIENT:
					role = "client";
					break;
				case Role::SERVER:
					role = "server";
					break;
			}
		}

		SV_DUMP("%*s<DtlsTransport>", indentation * 2, "");
		SV_DUMP("%*s  state: %s", indentation * 2, "", state);
		SV_DUMP("%*s  role: %s", indentation * 2, "", role);
		SV_DUMP("%*s  handshake done: %s", indentation * 2, "", this->handshakeDone ? "yes" : "no");
		SV_DUMP("%*s</DtlsTransport>", indentation * 2, "");
	}

	// Starts the handshake in the given role. Repeating the current role does nothing, while the
	// opposite role resets the running connection first. After a failure or close the stored role
	// is empty, so either role starts afresh.
	void DtlsTransport::Run(Role localRole)
	{
		SV_ASSERT(
		  localRole == Role::CLIENT || localRole == Role::SERVER,
		  "local DTLS role must be 'client' or 'server'");

		// Copied, because Reset() clears the member.
		const std::optional<Role> previousLocalRole = this->localRole;

		if (previousLocalRole.has_value())
		{
			if (localRole == previousLocalRole.value())
			{
				SV_ERROR("same local DTLS role provided, doing nothing");

				return;
			}

			if (previousLocalRole.value() == Role::CLIENT || previousLocalRole.value() == Role::SERVER)
			{
				SV_DEBUG_TAG(dtls, "resetting DTLS due to local role change");

				Reset();
			}
		}

		this->localRole = localRole;
		// Set before the handshake is driven: the first flight is sent from inside
		// SSL_do_handshake(), and SetTimeout() asserts this state.
		this->state     = DtlsState::CONNECTING;
		this->listener->OnDtlsTransportConnecting(this);

		switch (localRole)
		{
			case Role::CLIENT:
			{
				SV_DEBUG_TAG(dtls, "running [role:client]");

				SSL_set_connect_state(this->ssl);
				ERR_clear_error();
				// Emits the ClientHello at once, which then needs the retransmission timer in case
				// it is lost.
				SSL_do_handshake(this->ssl);
				SetTimeout();

				break;
			}

			case Role::SERVER:
			{
				SV_DEBUG_TAG(dtls, "running [role:server]");

				SSL_set_accept_state(this->ssl);
				ERR_clear_error();
				// Has nothing to send until a ClientHello arrives, so no timer is started here;
				// ProcessDtlsData() does that later.
				SSL_do_handshake(this->ssl);

				break;
			}

			default:
				break;
		}
	}

	// May be called before or after the handshake ends. If a finished handshake is waiting for it,
	// the check runs here and the result tells whether the connection stands; otherwise the value
	// is just stored and true is returned. Reset() keeps it, so it applies to a later run unless
	// replaced.
	bool DtlsTransport::SetRemoteFingerprint(const Fingerprint& fingerprint)
	{
		this->remoteFingerprint = fingerprint;

		if (this->handshakeDone && this->state != DtlsState::CONNECTED)
		{
			SV_DEBUG_TAG(dtls, "handshake already done, processing it right now");

			return ProcessHandshake();
		}

		return true;
	}

	void DtlsTransport::ProcessDtlsData(const uint8_t* data, size_t len)
	{
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			SV_ERROR("cannot process data while not running");

			return;
		}

		const int written = BIO_write(this->inBio, data, static_cast<int>(len));

		if (written < 0 || static_cast<size_t>(written) != len)
		{
			SV_WARN_TAG(
			  dtls,
			  "OpenSSL BIO_write() wrote less (%zu bytes) than given data (%zu bytes)",
			  written < 0 ? size_t{ 0u } : static_cast<size_t>(written),
			  len);
		}

		// One datagram may carry several records: deliver every one of them,
		// reading until OpenSSL has nothing more.
		while (true)
		{
			// SSL_get_error() reads the thread's error queue: it must hold
			// nothing older than this call.
			ERR_clear_error();

			// Drives the handshake as well as reading data: until it is complete, this call
			// consumes the peer's messages and sends the replies.
			const int read =
			  SSL_read(this->ssl, static_cast<void*>(DtlsTransport::sslReadBuffer), SslReadBufferSize);

			// Must follow the read directly, because SSL_get_error() interprets the last operation
			// on this object. False means the connection has ended, so reading must stop.
			if (!CheckStatus(read))
			{
				return;
			}

			// The timer is adjusted even when no data was read, since handshake messages change
			// what awaits retransmission. A result of zero or less then ends the loop.
			if (!SetTimeout() || read <= 0)
			{
				return;
			}

			// Only a peer whose fingerprint has been checked may hand data to
			// the application: after the handshake but before the fingerprint
			// is known, data is dropped.
			if (this->state != DtlsState::CONNECTED)
			{
				SV_WARN_TAG(dtls, "ignoring application data received while DTLS not connected");

				continue;
			}

			this->listener->OnDtlsTransportApplicationDataReceived(
			  this, DtlsTransport::sslReadBuffer, static_cast<size_t>(read));

			// The listener may have reset or closed this endpoint.
			if (this->state != DtlsState::CONNECTED)
			{
				return;
			}
		}
	}

	// Returns true when OpenSSL took the whole buffer. That says nothing about delivery, as the
	// record travels in a datagram that may be lost.
	bool DtlsTransport::SendApplicationData(const uint8_t* data, size_t len)
	{
		if (this->state != DtlsState::CONNECTED)
		{
			SV_WARN_TAG(dtls, "cannot send application data while DTLS is not fully connected");

			return false;
		}

		if (len == 0u)
		{
			SV_WARN_TAG(dtls, "ignoring 0 length data");

			return false;
		}

		ERR_clear_error();

		// The encrypted record reaches OnDtlsTransportSendData() before this call returns, so a
		// listener that sends data is re-entered.
		const int written = SSL_write(this->ssl, static_cast<const void*>(data), static_cast<int>(len));

		if (written < 0)
		{
			LOG_OPENSSL_ERROR("SSL_write() failed");

			// Whatever the status check decides about the connection, these
			// bytes were not sent.
			CheckStatus(written);

			return false;
		}

		if (static_cast<size_t>(written) != len)
		{
			SV_WARN_TAG(
			  dtls, "OpenSSL SSL_write() wrote less (%d bytes) than given data (%zu bytes)", written, len);

			return false;
		}

		return true;
	}

	void DtlsTransport::SendDtlsData(const uint8_t* data, size_t len)
	{
		this->listener->OnDtlsTransportSendData(this, data, len);
	}

	// Ends the current run and returns to NEW, ready for Run(); in other states it does nothing.
	// No state callback is made, so callers that mean closed or failed set that state and notify
	// the listener afterwards. The remote fingerprint and certificate text keep their values.
	void DtlsTransport::Reset()
	{
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			return;
		}

		SV_DEBUG_TAG(dtls, "resetting DTLS transport");

		this->timer->Stop();

		// Sends a close-notify alert when OpenSSL can.
		ERR_clear_error();
		// Has to precede SSL_clear(), which drops the connection state the alert is sent with.
		SSL_shutdown(this->ssl);

		this->localRole.reset();
		this->state             = DtlsState::NEW;
		this->handshakeDone     = false;
		this->handshakeJustDone = false;

		ERR_clear_error();

		// A run after this one must start clean: when the object cannot be
		// cleared, a new one replaces it.
		if (SSL_clear(this->ssl) == 0)
		{
			ERR_clear_error();

			// Takes the two BIOs with it, which is why their pointers are nulled as well.
			SSL_free(this->ssl);

			this->ssl    = nullptr;
			this->inBio  = nullptr;
			this->outBio = nullptr;

			SV_ASSERT(CreateSsl(), "cannot replace the SSL object");
		}
	}

	// Interprets the last SSL call, completes a finished handshake and detects the end of the
	// connection. It returns false after a close, a failure or a refused handshake, when the state
	// has already changed and the listener has been told.
	bool DtlsTransport::CheckStatus(int returnCode)
	{
		const bool wasHandshakeDone = this->handshakeDone;
		const int err               = SSL_get_error(this->ssl, returnCode);

		switch (err)
		{
			// None of these is an error. WANT_READ means the input is used up, and ZERO_RETURN,
			// the peer's close-notify, is acted on through the shutdown flag below.
			case SSL_ERROR_NONE:
			case SSL_ERROR_WANT_READ:
			case SSL_ERROR_ZERO_RETURN:
				break;
			case SSL_ERROR_SSL:
				LOG_OPENSSL_ERROR("SSL status: SSL_ERROR_SSL");
				break;
			case SSL_ERROR_WANT_WRITE:
				SV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_WRITE");
				break;
			case SSL_ERROR_WANT_X509_LOOKUP:
				SV_DEBUG_TAG(dtls, "SSL status: SSL_ERROR_WANT_X509_LOOKUP");
				break;
			case SSL_ERROR_SYSCALL:
				LOG_OPENSSL_ERROR("SSL status: SSL_ERROR_SYSCALL");
				break;
			case SSL_ERROR_WANT_CONNECT:
				SV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_CONNECT");
				break;
			case SSL_ERROR_WANT_ACCEPT:
				SV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_ACCEPT");
				break;
			default:
				if (err > SSL_ERROR_WANT_ACCEPT)
				{
					SV_WARN_TAG(dtls, "SSL status: unknown error");
				}
				break;
		}

		// The info callback raised this during the SSL call. It is handled here, after that call
		// has returned, because the processing may clear or replace the SSL object.
		if (this->handshakeJustDone)
		{
			this->handshakeDone     = true;
			this->handshakeJustDone = false;

			this->timer->Stop();

			// With the fingerprint not yet announced, the handshake waits for
			// SetRemoteFingerprint().
			if (!wasHandshakeDone && this->remoteFingerprint.has_value())
			{
				return ProcessHandshake();
			}

			return true;
		}

		if (
		  (SSL_get_shutdown(this->ssl) & SSL_RECEIVED_SHUTDOWN) != 0 || err == SSL_ERROR_SSL ||
		  err == SSL_ERROR_SYSCALL)
		{
			// The same event ends a connected endpoint as CLOSED and one still in its handshake as
			// FAILED.
			if (this->state == DtlsState::CONNECTED)
			{
				SV_DEBUG_TAG(dtls, "disconnected");

				Reset();

				// Assigned after Reset(), which leaves NEW, and before the callback, so that the
				// listener sees CLOSED.
				this->state = DtlsState::CLOSED;
				this->listener->OnDtlsTransportClosed(this);
			}
			else
			{
				SV_WARN_TAG(dtls, "connection failed");

				Fail();
			}

			return false;
		}

		return true;
	}

	// Works when nothing is running too: Reset() then returns early, while the state change and
	// the notification still follow.
	void DtlsTransport::Fail()
	{
		Reset();

		this->state = DtlsState::FAILED;
		this->listener->OnDtlsTransportFailed(this);
	}

	// Arms the timer for OpenSSL's pending retransmission. The result is false just when the wait
	// is too long and the connection has been failed for it.
	bool DtlsTransport::SetTimeout()
	{
		SV_ASSERT(this->ssl, "this->ssl is not set");
		SV_ASSERT(
		  this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED,
		  "invalid DTLS state");

		// Zeroed because OpenSSL writes nothing when no retransmission is pending, which then
		// reads as 0 ms.
		struct timeval dtlsTimeout
		{
			0, 0
		};

		DTLSv1_get_timeout(this->ssl, static_cast<void*>(&dtlsTimeout));

		// Whole milliseconds, rounded down: 1 s and 500000 us give 1500, and a remainder under
		// 1000 us gives 0.
		const uint64_t timeoutMs = static_cast<uint64_t>(dtlsTimeout.tv_sec) * 1000u +
		                           static_cast<uint64_t>(dtlsTimeout.tv_usec) / 1000u;

		// Zero means an expired wait or none pending. OnTimer() settles which through
		// DTLSv1_handle_timeout(), and does nothing once the handshake is done.
		if (timeoutMs == 0u)
		{
			OnTimer(this->timer);

			return true;
		}

		if (timeoutMs <= MaxDtlsTimeoutMs)
		{
			this->timer->Start(timeoutMs, 0u);

			return true;
		}

		SV_WARN_TAG(dtls, "DTLS timeout too high (%lums), resetting DLTS", static_cast<unsigned long>(timeoutMs));

		Fail();

		return false;
	}

	// Turns a finished handshake into a connection: fingerprint first, then SRTP suite, then keys,
	// so no key is exported for a peer that failed the check. A missing suite fails the connection
	// too, even if just application data is wanted.
	bool DtlsTransport::ProcessHandshake()
	{
		SV_ASSERT(this->handshakeDone, "handshake not done yet");

		if (CheckRemoteFingerprint())
		{
			const auto srtpCryptoSuite = GetNegotiatedSrtpCryptoSuite();

			if (srtpCryptoSuite.has_value())
			{
				ExtractSrtpKeys(srtpCryptoSuite.value());

				return true;
			}

			SV_WARN_2TAGS(dtls, srtp, "SRTP crypto suite not negotiated");
		}

		Fail();

		return false;
	}

	bool DtlsTransport::CheckRemoteFingerprint()
	{
		SV_ASSERT(this->remoteFingerprint.has_value(), "remote fingerprint not set");

		// Returns a counted reference, so every exit after the null test has to free it.
		X509* cert = SSL_get1_peer_certificate(this->ssl);

		if (!cert)
		{
			SV_WARN_TAG(dtls, "no certificate was provided by the peer");

			return false;
		}

		const EVP_MD* digest = GetDigest(this->remoteFingerprint->algorithm);

		if (!digest)
		{
			digest = EVP_sha512();
		}

		const std::string value = GetCertificateFingerprint(cert, digest);

		if (value.empty())
		{
			SV_ERROR("X509_digest() failed");

			X509_free(cert);

			return false;
		}

		// Exact comparison: the announced value is uppercase hexadecimal.
		if (value != this->remoteFingerprint->value)
		{
			SV_WARN_TAG(
			  dtls,
			  "fingerprint in the remote certificate (%s) does not match the announced one (%s)",
			  value.c_str(),
			  this->remoteFingerprint->value.c_str());

			X509_free(cert);

			return false;
		}

		SV_DEBUG_TAG(dtls, "valid remote fingerprint");

		BIO* bio = BIO_new(BIO_s_mem());
		BUF_MEM* mem{ nullptr };
		bool ok{ false };

		if (!bio || PEM_write_bio_X509(bio, cert) != 1)
		{
			LOG_OPENSSL_ERROR("PEM_write_bio_X509() failed");
		}
		else if (BIO_get_mem_ptr(bio, &mem) != 1 || !mem || !mem->data || mem->length == 0u)
		{
			LOG_OPENSSL_ERROR("BIO_get_mem_ptr() failed");
		}
		else
		{
			// Copied while the BIO lives, since mem points into it. If this export fails, the
			// whole check fails although the digest matched.
			this->remoteCertificatePem.assign(mem->data, mem->length);
			ok = true;
		}

		BIO_free(bio);
		X509_free(cert);

		return ok;
	}

	std::optional<RTC::SrtpSession::CryptoSuite> DtlsTransport::GetNegotiatedSrtpCryptoSuite()
	{
		std::optional<RTC::SrtpSession::CryptoSuite> negotiatedSrtpCryptoSuite;

		const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(this->ssl);

		// Null when the two ends share no profile; ProcessHandshake() then fails the connection.
		if (!profile)
		{
			return negotiatedSrtpCryptoSuite;
		}

		for (const auto& entry : DtlsTransport::SrtpCryptoSuites)
		{
			if (std::strcmp(profile->name, entry.name) == 0)
			{
				SV_DEBUG_2TAGS(dtls, srtp, "chosen SRTP crypto suite: %s", entry.name);

				negotiatedSrtpCryptoSuite = entry.cryptoSuite;

				break;
			}
		}

		// OpenSSL chooses from the names CreateSslCtx() offered, which come from the same table,
		// so a miss is a programming error.
		SV_ASSERT(negotiatedSrtpCryptoSuite.has_value(), "chosen SRTP crypto suite is not an available one");

		return negotiatedSrtpCryptoSuite;
	}

	void DtlsTransport::ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite)
	{
		size_t keyLength{ 0u };
		size_t saltLength{ 0u };

		switch (srtpCryptoSuite)
		{
			case RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM:
				keyLength  = 32u;
				saltLength = 12u;
				break;
			case RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM:
				keyLength  = 16u;
				saltLength = 12u;
				break;
			case RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80:
			case RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32:
				keyLength  = 16u;
				saltLength = 14u;
				break;
		}

		// Each direction has its own key and salt, hence twice this length is exported: 2 * (16 +
		// 14) = 60 bytes for the AES_CM suites.
		const size_t masterLength = keyLength + saltLength;
		uint8_t material[2u * MaxSrtpMasterLength];
		uint8_t localKey[MaxSrtpMasterLength];
		uint8_t remoteKey[MaxSrtpMasterLength];

		// The label goes without its terminating zero: sizeof gives 20, the length passed is 19.
		const int ret = SSL_export_keying_material(
		  this->ssl, material, masterLength * 2u, SrtpExporterLabel, sizeof(SrtpExporterLabel) - 1u, nullptr, 0u, 0);

		SV_ASSERT(ret != 0, "SSL_export_keying_material() failed");

		// client key | server key | client salt | server salt (RFC 5764).
		const uint8_t* clientKey  = material;
		// With a 16-byte key and a 14-byte salt, the four parts begin at 0, 16, 32 and 46.
		const uint8_t* serverKey  = material + keyLength;
		const uint8_t* clientSalt = material + 2u * keyLength;
		const uint8_t* serverSalt = material + 2u * keyLength + saltLength;

		SV_ASSERT(this->localRole.has_value(), "no DTLS role set");

		// Local and remote swap with the role, so that one end's local pair is the other end's
		// remote pair. Each result is the key directly followed by its salt, masterLength bytes in
		// all.
		switch (this->localRole.value())
		{
			case Role::CLIENT:
			{
				std::memcpy(localKey, clientKey, keyLength);
				std::memcpy(localKey + keyLength, clientSalt, saltLength);
				std::memcpy(remoteKey, serverKey, keyLength);
				std::memcpy(remoteKey + keyLength, serverSalt, saltLength);

				break;
			}

			case Role::SERVER:
			{
				std::memcpy(localKey, serverKey, keyLength);
				std::memcpy(localKey + keyLength, serverSalt, saltLength);
				std::memcpy(remoteKey, clientKey, keyLength);
				std::memcpy(remoteKey + keyLength, clientSalt, saltLength);

				break;
			}

			default:
			{
				OPENSSL_cleanse(material, sizeof(material));

				SV_ABORT("no DTLS role set");
			}
		}

		// OPENSSL_cleanse() is needed because a compiler may drop a plain memset() on a buffer
		// that is not read again.
		OPENSSL_cleanse(material, sizeof(material));

		// Set before the callback, so the listener can already call SendApplicationData() from it.
		this->state = DtlsState::CONNECTED;

		// The key copies are wiped however the listener leaves.
		struct Wipe
		{
			uint8_t* a;
			uint8_t* b;
			~Wipe()
			{
				OPENSSL_cleanse(a, MaxSrtpMasterLength);
				OPENSSL_cleanse(b, MaxSrtpMasterLength);
			}
		} wipe{ localKey, remoteKey };

		// The key pointers refer to this stack frame and are wiped on return, so the listener has
		// to copy what it keeps.
		this->listener->OnDtlsTransportConnected(
		  this, srtpCryptoSuite, localKey, masterLength, remoteKey, masterLength, this->remoteCertificatePem);
	}

	void DtlsTransport::OnSslInfo(int where, int ret)
	{
		const int w = where & -SSL_ST_MASK;
		const char* role{ "undefined" };

		if ((w & SSL_ST_CONNECT) != 0)
		{
			role = "client";
		}
		else if ((w & SSL_ST_ACCEPT) != 0)
		{
			role = "server";
		}

		if ((where & SSL_CB_LOOP) != 0)
		{
			SV_DEBUG_TAG(dtls, "[role:%s, action:'%s']", role, SSL_state_string_long(this->ssl));
		}
		else if ((where & SSL_CB_ALERT) != 0)
		{
			const char* alertType{ "undefined" };

			switch (*SSL_alert_type_string(ret))
			{
				case 'W':
					alertType = "warning";
					break;
				case 'F':
					alertType = "fatal";
					break;
				default:
					break;
			}

			if ((where & SSL_CB_READ) != 0)
			{
				// The low byte of ret is the alert description and the byte above it the level. A
				// warning close_notify is 0x0100, whose low byte 0 equals SSL_AD_CLOSE_NOTIFY; it
				// marks an orderly end, so it is logged at debug level.
				if (std::strcmp(alertType, "warning") == 0 && (ret & 0xFF) == SSL_AD_CLOSE_NOTIFY)
				{
					SV_DEBUG_TAG(dtls, "received DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
				}
				else
				{
					SV_WARN_TAG(dtls, "received DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
				}
			}
			else if ((where & SSL_CB_WRITE) != 0)
			{
				SV_DEBUG_TAG(dtls, "sending DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
			}
			else
			{
				SV_DEBUG_TAG(dtls, "DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
			}
		}
		else if ((where & SSL_CB_EXIT) != 0)
		{
			if (ret == 0)
			{
				SV_DEBUG_TAG(dtls, "[role:%s, failed:'%s']", role, SSL_state_string_long(this->ssl));
			}
			else if (ret < 0)
			{
				SV_DEBUG_TAG(dtls, "role: %s, waiting:'%s']", role, SSL_state_string_long(this->ssl));
			}
		}
		else if ((where & SSL_CB_HANDSHAKE_START) != 0)
		{
			SV_DEBUG_TAG(dtls, "DTLS handshake start");
		}
		else if ((where & SSL_CB_HANDSHAKE_DONE) != 0)
		{
			SV_DEBUG_TAG(dtls, "DTLS handshake done");

			// Just a flag, because this runs inside an OpenSSL call that still uses the SSL
			// object; CheckStatus() acts on it afterwards.
			this->handshakeJustDone = true;
		}
	}

	// Retransmits the last handshake flight when its wait has expired. The timer calls it, and so
	// does SetTimeout() directly on a zero wait.
	void DtlsTransport::OnTimer(TimerHandleInterface* /*timer*/)
	{
		// Nothing is retransmitted once the handshake is over.
		if (this->handshakeDone)
		{
			return;
		}

		const long ret = DTLSv1_handle_timeout(this->ssl);

		// 1 means an expired wait was handled and a new one must be armed; 0 means nothing had
		// expired, so nothing is done; -1 is a failure, for example after too many attempts.
		if (ret == 1)
		{
			SetTimeout();
		}
		else if (ret == -1)
		{
			SV_WARN_TAG(dtls, "DTLSv1_handle_timeout() failed");

			Fail();
		}
	}
} // namespace RTC
