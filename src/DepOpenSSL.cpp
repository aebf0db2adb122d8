#define SV_CLASS "DepOpenSSL"

#include "DepOpenSSL.hpp"
#include "Logger.hpp"
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace
{
	std::once_flag GlobalInitOnce;
} // namespace

void DepOpenSSL::ClassInit()
{
	// Concurrent first callers wait until the first one has finished.
	std::call_once(
	  GlobalInitOnce,
	  []
	  {
		  SV_DEBUG_TAG(info, "openssl version: \"%s\"", OpenSSL_version(OPENSSL_VERSION));
		  SV_DEBUG_TAG(info, "openssl CPU info: \"%s\"", OpenSSL_version(OPENSSL_CPU_INFO));

		  // Seed the random generator from the system. Its result is not
		  // checked: OpenSSL seeds itself on first use anyway and reports a
		  // failure there.
		  RAND_poll();
	  });
}
