#ifndef SV_DEP_LIBWEBRTC_HPP
#define SV_DEP_LIBWEBRTC_HPP

// Hands the field-trial string of the first worker's configuration to the
// congestion-control code, once per process.
class DepLibWebRTC
{
public:
	static void ClassInit();
	// Does nothing: the field trials stay in force until the process ends.
	static void ClassDestroy();
};

#endif
