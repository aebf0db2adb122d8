#ifndef SV_DEP_OPENSSL_HPP
#define SV_DEP_OPENSSL_HPP

// One-time start of OpenSSL for the whole process. There is no teardown:
// OpenSSL cleans itself up at process exit.
class DepOpenSSL
{
public:
	static void ClassInit();
};

#endif
