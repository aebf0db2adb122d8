#ifndef SV_TEST_PEERS_FFMPEG_PEER_HPP
#define SV_TEST_PEERS_FFMPEG_PEER_HPP

#include "peers/Subprocess.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ffmpeg as an outside RTP peer: a sender of a synthetic clip (testsrc video
// as VP8, a sine tone as Opus) and a receiver that decodes what an SDP file
// describes. Both are Subprocesses (own group, time bound, killed and reaped
// at the end). Typical use:
//
//   auto receiver = peers::FfmpegReceiver::Start(sdp);          // ports bound on return
//   auto sender   = peers::FfmpegSender::Start(clip);
//   REQUIRE(sender->Wait(20000, pump));                          // the clip was sent
//   auto stats = receiver->Finish();                             // decoded frames, errors
//
// `pump` (optional everywhere) is called every couple of milliseconds while
// a call waits, so a check can keep an in-process event loop running.
namespace peers
{
	// Where and how one medium of the clip is sent.
	struct RtpTarget
	{
		// Destination on 127.0.0.1; 0 leaves the medium out.
		uint16_t port{ 0 };
		// Destination of RTCP: 0 means port + 1; equal to `port` multiplexes
		// RTCP with RTP.
		uint16_t rtcpPort{ 0 };
		// Source port of RTP (RTCP goes from the next one); 0 lets ffmpeg pick.
		uint16_t localPort{ 0 };
		uint32_t ssrc{ 0 };
		uint8_t payloadType{ 0 };
	};

	struct ClipOptions
	{
		RtpTarget video{ 0, 0, 0, 0x11111111, 96 };
		RtpTarget audio{ 0, 0, 0, 0x22222222, 111 };
		double seconds{ 2.0 };
		int width{ 320 };
		int height{ 240 };
		int fps{ 25 };
		// Frames between key frames (the first frame always is one).
		int keyFrameInterval{ 25 };
		// SRTP master key and salt (30 bytes, base64) for
		// AES_CM_128_HMAC_SHA1_80 on both media; empty sends plain RTP.
		std::string srtpKey;
		// 0 means the clip's duration plus a margin.
		uint64_t timeBoundMs{ 0 };
	};

	class FfmpegSender
	{
	public:
		// Starts sending at once, paced at real time; throws when ffmpeg
		// cannot be started.
		static std::unique_ptr<FfmpegSender> Start(const ClipOptions& options);

	public:
		// Waits (bounded) for the clip to be sent; true when ffmpeg ended by
		// itself with status 0.
		bool Wait(uint64_t timeoutMs, const std::function<void()>& pump = {});
		bool Running();
		// ffmpeg's log (warnings and errors only).
		std::string Log() const;
		Subprocess& Process()
		{
			return *this->process;
		}

	private:
		FfmpegSender() : dir("sv-ffmpeg-tx")
		{
		}

	private:
		TempDir dir;
		std::unique_ptr<Subprocess> process;
	};

	// One medium that the receiver decoded.
	struct DecodedStream
	{
		bool present{ false };
		uint64_t packetsRead{ 0 };
		uint64_t framesDecoded{ 0 };
		// Audio only.
		uint64_t samplesDecoded{ 0 };
		// Video only (from the stream's description).
		int width{ 0 };
		int height{ 0 };
	};

	struct ReceiveStats
	{
		DecodedStream video;
		DecodedStream audio;
		// Lines of a decoder that complained or of a failed decode call.
		std::vector<std::string> decodeErrors;
		// Every warning and error line, for diagnostics.
		std::vector<std::string> problems;
		// ffmpeg printed its final summary (it ended by the interrupt, not by
		// a kill or a crash); without it the counters above are unknown.
		bool finished{ false };
		std::string log;
	};

	class FfmpegReceiver
	{
	public:
		// Writes `sdp` to a temporary file and starts ffmpeg on it (plain or
		// SRTP, per the SDP's profile and a=crypto lines). Returns once
		// ffmpeg has bound the port of every m= line, so a sender started
		// after it misses nothing; throws when that does not happen in time.
		static std::unique_ptr<FfmpegReceiver> Start(
		  const std::string& sdp, uint64_t timeBoundMs = 60000, const std::function<void()>& pump = {});

	public:
		// Interrupts ffmpeg (it then flushes its decoders and prints its
		// summary), waits for it (bounded) and returns what it decoded.
		ReceiveStats Finish(const std::function<void()>& pump = {});
		bool Running();
		// The UDP ports ffmpeg receives on (those of the SDP's m= lines).
		std::vector<uint16_t> Ports() const;
		Subprocess& Process()
		{
			return *this->process;
		}

	private:
		FfmpegReceiver() : dir("sv-ffmpeg-rx")
		{
		}

	private:
		TempDir dir;
		std::unique_ptr<Subprocess> process;
		std::vector<uint16_t> ports;
	};

	// One m= section of a receiver's SDP.
	struct SdpMedia
	{
		bool video{ true };
		uint16_t port{ 0 };
		uint8_t payloadType{ 0 };
		// Base64 SRTP key (AES_CM_128_HMAC_SHA1_80); empty for plain RTP.
		std::string srtpKey;
	};

	// Convenience wrappers over the classes above.
	struct FfmpegPeer
	{
		// Sends the clip and waits until it is sent; true on success.
		static bool SendClip(const ClipOptions& options, const std::function<void()>& pump = {});
		// Receives for `seconds` and returns what was decoded.
		static ReceiveStats Receive(
		  const std::string& sdp, double seconds, const std::function<void()>& pump = {});
		// An SDP for the receiver: VP8/90000 for video, opus/48000/2 for audio,
		// on 127.0.0.1, RTCP on port + 1.
		static std::string ReceiverSdp(const std::vector<SdpMedia>& media);
		// A fresh random SRTP master key and salt, base64 (30 bytes).
		static std::string RandomSrtpKey();
		// Parses ffmpeg's log (level-prefixed lines) into stats; exposed for
		// its own check.
		static ReceiveStats ParseReceiverLog(const std::string& log);
	};

	// Whether process `pid` has a UDP socket bound to `port` (IPv4 or IPv6).
	bool HasUdpPort(pid_t pid, uint16_t port);

	// Whether no UDP socket of this network namespace bound to one of `ports`
	// holds an unread datagram.
	bool UdpQueuesEmpty(const std::vector<uint16_t>& ports);
	// Waits (bounded) until the UDP sockets on `ports` have been read empty
	// and stay so for a while: used to let a relay (the worker) and a
	// receiver (ffmpeg) take every datagram of a finished sender before the
	// receiver is stopped. `pump` runs between looks (an in-process worker's
	// loop). False when the bound passes first.
	bool WaitUdpQueuesDrained(
	  const std::vector<uint16_t>& ports, uint64_t timeBoundMs, const std::function<void()>& pump = {});
} // namespace peers

#endif
