#ifndef SV_DEP_LIBWEBRTC_HPP
#define SV_DEP_LIBWEBRTC_HPP

// Hands the field-trial string of the first worker's configuration to the
// congestion-control code, once per process. The trials are process-wide: a
// later worker whose configuration names other trials runs with the first
// one's, and logs a warning (tag info) naming both texts.
class DepLibWebRTC
{
public:
	static void ClassInit();
	// Does nothing: the field trials stay in force until the process ends.
	static void ClassDestroy();
};

#endif
