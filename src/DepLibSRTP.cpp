#define SV_CLASS "DepLibSRTP"

#include "DepLibSRTP.hpp"
#include "Logger.hpp"
#include "RTC/SrtpCrypto.hpp"
#include "SolvarienError.hpp"
#include <cstdint>
#include <mutex>

namespace
{
	std::mutex GlobalSyncMutex;
	// Successful ClassInit() calls not yet matched by ClassDestroy().
	uint64_t GlobalInstances{ 0u };

	// Keyed by numeric code: the installed libsrtp may not name every code of
	// newer releases (28 and 29 are unnamed in 2.x), and a status carrying one
	// of them must still get its text.
	constexpr srtp_err_status_t Code(int value)
	{
		return static_cast<srtp_err_status_t>(value);
	}
} // namespace

// clang-format off
const Utils::DenseHashMap<srtp_err_status_t, std::string> DepLibSRTP::ErrorCode2String =
{
	{ Code(0),  "nothing to report" },
	{ Code(1),  "unspecified failure" },
	{ Code(2),  "unsupported parameter" },
	{ Code(3),  "couldn't allocate memory" },
	{ Code(4),  "couldn't deallocate properly" },
	{ Code(5),  "couldn't initialize" },
	{ Code(6),  "can't process as much data as requested" },
	{ Code(7),  "authentication failure" },
	{ Code(8),  "cipher failure" },
	{ Code(9),  "replay check failed (bad index)" },
	{ Code(10), "replay check failed (index too old)" },
	{ Code(11), "algorithm failed test routine" },
	{ Code(12), "unsupported operation" },
	{ Code(13), "no appropriate context found" },
	{ Code(14), "unable to perform desired validation" },
	{ Code(15), "can't use key any more" },
	{ Code(16), "error in use of socket" },
	{ Code(17), "error in use POSIX signals" },
	{ Code(18), "nonce check failed" },
	{ Code(19), "couldn't read data" },
	{ Code(20), "couldn't write data" },
	{ Code(21), "error parsing data" },
	{ Code(22), "error encoding data" },
	{ Code(23), "error while using semaphores" },
	{ Code(24), "error while using pfkey" },
	{ Code(25), "error MKI present in packet is invalid" },
	{ Code(26), "packet index is too old to consider" },
	{ Code(27), "packet index advanced, reset needed" },
	{ Code(28), "out buffer is too small" },
	{ Code(29), "unsupported cryptex operation" }
};
// clang-format on

// The named codes of the installed libsrtp must match the table's numbering.
static_assert(srtp_err_status_ok == 0);
static_assert(srtp_err_status_init_fail == 5);
static_assert(srtp_err_status_replay_old == 10);
static_assert(srtp_err_status_pkt_idx_adv == 27);

void DepLibSRTP::ClassInit()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	if (GlobalInstances == 0u)
	{
		SV_DEBUG_TAG(info, "libsrtp version: \"%s\"", srtp_get_version_string());

		const srtp_err_status_t err = srtp_init();

		if (err != srtp_err_status_ok)
		{
			SV_THROW_ERROR("srtp_init() failed: %s", DepLibSRTP::GetErrorString(err).c_str());
		}

		// The library's own crypto (built on NSS here) costs several times
		// OpenSSL's and allocates per packet: have OpenSSL do it.
		try
		{
			RTC::SrtpCrypto::Install();
		}
		catch (const SolvarienError&)
		{
			srtp_shutdown();

			throw;
		}
	}

	++GlobalInstances;
}

void DepLibSRTP::ClassDestroy()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	// An unmatched call must not wrap the count around and leave libsrtp
	// started forever or shut it down under another worker.
	if (GlobalInstances == 0u)
	{
		SV_ERROR("called without a matching ClassInit()");

		return;
	}

	if (--GlobalInstances == 0u)
	{
		srtp_shutdown();
	}
}

const std::string& DepLibSRTP::GetErrorString(srtp_err_status_t code)
{
	static const std::string UnknownError{ "unknown libsrtp error" };

	auto it = DepLibSRTP::ErrorCode2String.find(code);

	if (it == DepLibSRTP::ErrorCode2String.end())
	{
		return UnknownError;
	}

	return it->second;
}
