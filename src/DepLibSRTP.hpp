#ifndef SV_DEP_LIBSRTP_HPP
#define SV_DEP_LIBSRTP_HPP

#include "Utils/DenseHashMap.hpp"
#include <string>
#include <srtp2/srtp.h>

// Start and shut-down of libsrtp for the whole process, counted over the
// workers that use it: the first ClassInit() starts it and the ClassDestroy()
// that matches the last one shuts it down.
class DepLibSRTP
{
public:
	static void ClassInit();
	static void ClassDestroy();
	static const std::string& GetErrorString(srtp_err_status_t code);

public:
	static const Utils::DenseHashMap<srtp_err_status_t, std::string> ErrorCode2String;
};

#endif
