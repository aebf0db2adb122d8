/*
 * Checks the DTLS material that DtlsTransport keeps in static members: certificate, private key,
 * SSL context, fingerprints and lookup tables. The first two cases read what is already there and
 * expect a generated certificate, so ClassInit must have run before them with no file names set.
 * The PEM case writes files to a scratch directory, names them in Settings and runs ClassInit
 * again, which replaces the shared statics. ContextScope undoes this at the end of each pass, so
 * that later tests don't inherit a loaded certificate or a failed context.
 */
#include "RTC/DtlsTestEndpoint.hpp"
#include "RTC/DtlsTransport.hpp"
#include "Settings.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

using RTC::DtlsTransport;

namespace
{
	// Restores the file settings and a generated certificate afterwards, and
	// gives a scratch directory for PEM files.
	// Restores the file settings and a generated certificate afterwards.
	struct ContextScope : public dtlstest::TempDir
	{
		// This body runs before the TempDir base is destroyed. With both names empty ClassInit
		// generates a certificate, and since a failed REQUIRE unwinds the stack, the reset also
		// happens after a failing check.
		~ContextScope()
		{
			Settings::configuration.dtlsCertificateFile.clear();
			Settings::configuration.dtlsPrivateKeyFile.clear();

			DtlsTransport::ClassInit();
		}
	};

	std::string EntryText(X509_NAME* name, int nid)
	{
		// Starting at -1 searches from the first entry; a negative result means that the name has
		// no such entry.
		const int index = X509_NAME_get_index_by_NID(name, nid, -1);

		REQUIRE(index >= 0);

		const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));

		// The length is passed explicitly because ASN.1 string data need not end in a null byte.
		return { reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
			       static_cast<size_t>(ASN1_STRING_length(data)) };
	}

	void WriteCertificate(const std::string& path, X509* cert)
	{
		FILE* file = std::fopen(path.c_str(), "w");

		REQUIRE(file);
		REQUIRE(PEM_write_X509(file, cert) == 1);

		// Closing flushes the PEM text, which must be on disk before ClassInit opens the file.
		std::fclose(file);
	}

	void WriteKey(const std::string& path, EVP_PKEY* key, const char* passphrase = nullptr)
	{
		FILE* file = std::fopen(path.c_str(), "w");

		REQUIRE(file);

		// With a passphrase the key is stored encrypted with AES-128-CBC. Handing over the phrase
		// and its length spares OpenSSL from prompting for one; without a phrase the key is
		// written in clear.
		if (passphrase)
		{
			REQUIRE(
			  PEM_write_PrivateKey(
			    file,
			    key,
			    EVP_aes_128_cbc(),
			    reinterpret_cast<const unsigned char*>(passphrase),
			    static_cast<int>(std::string(passphrase).size()),
			    nullptr,
			    nullptr) == 1);
		}
		else
		{
			REQUIRE(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
		}

		std::fclose(file);
	}
} // namespace

TEST_CASE("DTLS context generates a self-signed P-256 certificate", "[dtls]")
{
	X509* cert = DtlsTransport::certificate;

	REQUIRE(cert != nullptr);
	REQUIRE(DtlsTransport::privateKey != nullptr);
	REQUIRE(DtlsTransport::sslCtx != nullptr);

	// X.509 versions are encoded from zero, so 2 means version 3.
	REQUIRE(X509_get_version(cert) == 2);
	REQUIRE(EVP_PKEY_is_a(DtlsTransport::privateKey, "EC"));

	char curve[64];
	size_t curveLength{ 0u };

	REQUIRE(EVP_PKEY_get_group_name(DtlsTransport::privateKey, curve, sizeof(curve), &curveLength) == 1);
	REQUIRE(std::string(curve) == "prime256v1");
	REQUIRE(X509_get_signature_nid(cert) == NID_ecdsa_with_SHA256);

	// Self-signed: issuer equals subject, and the signature checks with the
	// certificate's own key.
	REQUIRE(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0);
	REQUIRE(X509_verify(cert, DtlsTransport::privateKey) == 1);

	const std::string organisation = EntryText(X509_get_subject_name(cert), NID_organizationName);
	const std::string commonName   = EntryText(X509_get_subject_name(cert), NID_commonName);

	REQUIRE(organisation == commonName);
	// Nine letters and six digits make 15 characters, which is why the search for a non-digit
	// starts at offset 9.
	REQUIRE(organisation.size() == 15u);
	REQUIRE(organisation.rfind("Solvarien", 0) == 0);
	REQUIRE(organisation.find_first_not_of("0123456789", 9) == std::string::npos);

	const long serial = ASN1_INTEGER_get(X509_get0_serialNumber(cert));

	REQUIRE(serial >= 1000000);
	REQUIRE(serial <= 9999999);

	// Ten 365-day years before and after the creation (now, give or take the
	// run so far).
	int days{ 0 };
	int seconds{ 0 };

	REQUIRE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)) == 1);
	// 3650 days are 315360000 seconds, so the whole span is 630720000 seconds, or 7300 days.
	// ASN1_TIME_diff splits the difference into days and remaining seconds, hence the sum.
	REQUIRE(static_cast<long>(days) * 86400 + seconds == 2L * 315360000L);

	const time_t now = std::time(nullptr);

	// The result is -1 for earlier, 1 for later and -2 for an error, so comparing with the exact
	// value also catches a failed call. The hour of slack matters for the end date: that check
	// holds while less than 3600 seconds have passed since creation.
	REQUIRE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), now - 315360000 + 3600) == -1);
	REQUIRE(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert), now + 315360000 - 3600) == 1);
}

TEST_CASE("DTLS context fingerprints: five algorithms in order, uppercase hexadecimal", "[dtls]")
{
	const auto& fingerprints = DtlsTransport::localFingerprints;

	REQUIRE(fingerprints.size() == 5u);

	// A digest of n bytes prints as n pairs joined by colons, 3n - 1 characters: 20 bytes of SHA-1
	// give 59, 32 bytes of SHA-256 give 95.
	const struct
	{
		DtlsTransport::FingerprintAlgorithm algorithm;
		size_t length;
	} expected[]{ { DtlsTransport::FingerprintAlgorithm::SHA1, 59u },
		            { DtlsTransport::FingerprintAlgorithm::SHA224, 83u },
		            { DtlsTransport::FingerprintAlgorithm::SHA256, 95u },
		            { DtlsTransport::FingerprintAlgorithm::SHA384, 143u },
		            { DtlsTransport::FingerprintAlgorithm::SHA512, 191u } };

	for (size_t i{ 0u }; i < 5u; ++i)
	{
		CAPTURE(i);

		const auto& value = fingerprints[i].value;

		REQUIRE(fingerprints[i].algorithm == expected[i].algorithm);
		REQUIRE(value.size() == expected[i].length);

		for (size_t c{ 0u }; c < value.size(); ++c)
		{
			// Positions 0 and 1 of each group of three are digits and position 2 is the colon. A
			// 95-character value ends at index 94, where 94 % 3 is 1, so it closes on a digit.
			if (c % 3u == 2u)
			{
				REQUIRE(value[c] == ':');
			}
			else
			{
				REQUIRE(std::string("0123456789ABCDEF").find(value[c]) != std::string::npos);
			}
		}
	}

	// The SHA-256 one is the certificate's digest.
	uint8_t digest[32];
	unsigned int size{ 0u };

	REQUIRE(X509_digest(DtlsTransport::certificate, EVP_sha256(), digest, &size) == 1);

	// Two hexadecimal digits and the terminating null.
	char first[3];

	std::snprintf(first, sizeof(first), "%.2X", digest[0]);

	REQUIRE(fingerprints[2].value.substr(0u, 2u) == first);
}

TEST_CASE("DTLS context reads its certificate and key from PEM files", "[dtls]")
{
	ContextScope scope;

	// Files made from a certificate and key of another generation.
	X509* cert    = X509_dup(DtlsTransport::certificate);
	// The duplicate and the extra reference belong to this test. Both are released once the files
	// are written, before a section makes ClassInit replace the statics.
	EVP_PKEY* key = DtlsTransport::privateKey;

	EVP_PKEY_up_ref(key);

	const std::string fingerprint = DtlsTransport::localFingerprints.at(2).value;

	WriteCertificate(scope.Path("cert.pem"), cert);
	WriteKey(scope.Path("key.pem"), key);
	WriteKey(scope.Path("encrypted.pem"), key, "secret phrase");

	X509_free(cert);
	EVP_PKEY_free(key);

	SECTION("both files: used as they are")
	{
		Settings::configuration.dtlsCertificateFile = scope.Path("cert.pem");
		Settings::configuration.dtlsPrivateKeyFile  = scope.Path("key.pem");

		DtlsTransport::ClassInit();

		// A generated certificate would have another fingerprint, so equality shows that the file
		// was used.
		REQUIRE(DtlsTransport::localFingerprints.at(2).value == fingerprint);
		REQUIRE(DtlsTransport::sslCtx != nullptr);
	}

	SECTION("only one file: a new certificate is generated")
	{
		// The key name stays empty, and one name alone does not select the files.
		Settings::configuration.dtlsCertificateFile = scope.Path("cert.pem");

		DtlsTransport::ClassInit();

		REQUIRE(DtlsTransport::localFingerprints.size() == 5u);
		REQUIRE(DtlsTransport::localFingerprints.at(2).value != fingerprint);
	}

	SECTION("an encrypted key fails at once, without asking for a pass phrase")
	{
		Settings::configuration.dtlsCertificateFile = scope.Path("cert.pem");
		Settings::configuration.dtlsPrivateKeyFile  = scope.Path("encrypted.pem");

		REQUIRE_THROWS_WITH(
		  DtlsTransport::ClassInit(), "error reading DTLS certificate and private key PEM files");
		// A failed run leaves null pointers behind, not the previous certificate and context.
		REQUIRE(DtlsTransport::certificate == nullptr);
		REQUIRE(DtlsTransport::sslCtx == nullptr);
	}

	SECTION("a missing file")
	{
		Settings::configuration.dtlsCertificateFile = scope.Path("none.pem");
		Settings::configuration.dtlsPrivateKeyFile  = scope.Path("key.pem");

		REQUIRE_THROWS_WITH(
		  DtlsTransport::ClassInit(), "error reading DTLS certificate and private key PEM files");
	}

	SECTION("a key that does not match the certificate")
	{
		// A sound key of the same curve reads without error, so the mismatch only shows when the
		// context is set up, hence the different message.
		EVP_PKEY* other = EVP_EC_gen("prime256v1");

		REQUIRE(other);

		WriteKey(scope.Path("other.pem"), other);
		EVP_PKEY_free(other);

		Settings::configuration.dtlsCertificateFile = scope.Path("cert.pem");
		Settings::configuration.dtlsPrivateKeyFile  = scope.Path("other.pem");

		REQUIRE_THROWS_WITH(DtlsTransport::ClassInit(), "SSL context creation failed");
		REQUIRE(DtlsTransport::sslCtx == nullptr);
	}
}

TEST_CASE("DTLS context tables", "[dtls]")
{
	// at() throws for a missing name, which fails the case as well.
	REQUIRE(DtlsTransport::String2Role.at("auto") == DtlsTransport::Role::AUTO);
	REQUIRE(DtlsTransport::String2Role.at("client") == DtlsTransport::Role::CLIENT);
	REQUIRE(DtlsTransport::String2Role.at("server") == DtlsTransport::Role::SERVER);

	std::string order;

	// Joining the names pins the iteration order, which matches the order of the local
	// fingerprints checked above.
	for (const auto& [name, algorithm] : DtlsTransport::String2FingerprintAlgorithm)
	{
		order += name + " ";
	}

	REQUIRE(order == "sha-1 sha-224 sha-256 sha-384 sha-512 ");

	// The first and last entries pin the ends of the list; the two between them are covered by the
	// size alone.
	REQUIRE(DtlsTransport::SrtpCryptoSuites.size() == 4u);
	REQUIRE(std::string(DtlsTransport::SrtpCryptoSuites[0].name) == "SRTP_AEAD_AES_256_GCM");
	REQUIRE(DtlsTransport::SrtpCryptoSuites[0].cryptoSuite == RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM);
	REQUIRE(std::string(DtlsTransport::SrtpCryptoSuites[3].name) == "SRTP_AES128_CM_SHA1_32");
}
