#include "peers/FfmpegPeer.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace peers
{
	namespace
	{
		std::string RtpUrl(const RtpTarget& target, bool srtp)
		{
			std::string url = std::string(srtp ? "srtp" : "rtp") + "://127.0.0.1:" + std::to_string(target.port) +
			                  "?pkt_size=1200&rtcpport=" +
			                  std::to_string(target.rtcpPort != 0 ? target.rtcpPort : target.port + 1);

			if (target.localPort != 0)
			{
				url += "&localrtpport=" + std::to_string(target.localPort) +
				       "&localrtcpport=" + std::to_string(target.localPort + 1);
			}

			return url;
		}

		// The options of the RTP muxer for one medium.
		void AppendRtpOutput(
		  std::vector<std::string>& args, const RtpTarget& target, const std::string& srtpKey)
		{
			// The muxer's option is a signed 32-bit integer; the bits are what
			// goes on the wire.
			const auto ssrc = static_cast<int32_t>(target.ssrc);

			args.insert(
			  args.end(),
			  { "-ssrc", std::to_string(ssrc), "-payload_type", std::to_string(target.payloadType), "-f", "rtp" });

			if (!srtpKey.empty())
			{
				args.insert(
				  args.end(), { "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", srtpKey });
			}

			args.push_back(RtpUrl(target, !srtpKey.empty()));
		}

		// One UDP socket of a /proc/<pid>/net/udp{,6} table: its local port,
		// the bytes in its receive queue and its inode.
		struct UdpSocketRow
		{
			uint16_t localPort;
			uint64_t receiveQueue;
			std::string inode;
		};

		// Calls `visit` for each UDP socket (IPv4 and IPv6) of the network
		// namespace `pid` runs in ("self" for this process) until it returns
		// true; true when it did.
		bool FindUdpSocket(const std::string& pid, const std::function<bool(const UdpSocketRow&)>& visit)
		{
			for (const char* table : { "udp", "udp6" })
			{
				std::istringstream lines(ReadFile("/proc/" + pid + "/net/" + table));
				std::string line;

				std::getline(lines, line);

				while (std::getline(lines, line))
				{
					std::istringstream fields(line);
					std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;

					fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
					  inode;

					const auto colon = local.rfind(':');
					const auto split = queues.find(':');

					if (colon == std::string::npos || split == std::string::npos)
					{
						continue;
					}

					const UdpSocketRow row{ static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)),
						                      std::stoull(queues.substr(split + 1), nullptr, 16),
						                      inode };

					if (visit(row))
					{
						return true;
					}
				}
			}

			return false;
		}

		std::set<std::string> SocketInodes(pid_t pid)
		{
			std::set<std::string> inodes;
			const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
			DIR* dir                  = opendir(dirPath.c_str());

			if (!dir)
			{
				return inodes;
			}

			while (const struct dirent* entry = readdir(dir))
			{
				char target[128];
				const std::string path = dirPath + "/" + entry->d_name;
				const ssize_t len      = readlink(path.c_str(), target, sizeof(target) - 1);

				if (len > 0)
				{
					target[len] = '\0';

					const std::string text(target);

					if (text.rfind("socket:[", 0) == 0)
					{
						inodes.insert(text.substr(8, text.size() - 9));
					}
				}
			}

			closedir(dir);

			return inodes;
		}

		// The ports of the SDP's m= lines.
		std::vector<uint16_t> SdpPorts(const std::string& sdp)
		{
			std::vector<uint16_t> ports;
			static const std::regex mLine(R"(^m=\w+ (\d+) )");
			std::istringstream lines(sdp);
			std::string line;
			std::smatch match;

			while (std::getline(lines, line))
			{
				if (std::regex_search(line, match, mLine))
				{
					ports.push_back(static_cast<uint16_t>(std::stoul(match[1])));
				}
			}

			return ports;
		}
	} // namespace

	bool HasUdpPort(pid_t pid, uint16_t port)
	{
		const auto inodes = SocketInodes(pid);

		// The process's own view: right in whatever namespace it runs.
		return FindUdpSocket(
		  std::to_string(pid),
		  [&](const UdpSocketRow& row) { return row.localPort == port && inodes.count(row.inode) != 0; });
	}

	bool UdpQueuesEmpty(const std::vector<uint16_t>& ports)
	{
		return !FindUdpSocket(
		  "self",
		  [&](const UdpSocketRow& row)
		  {
			  return row.receiveQueue != 0u && std::find(ports.begin(), ports.end(), row.localPort) != ports.end();
		  });
	}

	bool WaitUdpQueuesDrained(
	  const std::vector<uint16_t>& ports, uint64_t timeBoundMs, const std::function<void()>& pump)
	{
		// Three empty looks in a row, 50 ms apart: a datagram that a worker
		// process has read but not yet forwarded sits in neither queue for a
		// moment.
		const uint64_t end = NowMs() + timeBoundMs;
		int emptyLooks     = 0;

		while (NowMs() < end)
		{
			if (pump)
			{
				pump();
			}

			emptyLooks = UdpQueuesEmpty(ports) ? emptyLooks + 1 : 0;

			if (emptyLooks == 3)
			{
				return true;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}

		return false;
	}

	std::vector<uint16_t> FfmpegReceiver::Ports() const
	{
		return this->ports;
	}

	std::unique_ptr<FfmpegSender> FfmpegSender::Start(const ClipOptions& options)
	{
		if (options.video.port == 0 && options.audio.port == 0)
		{
			throw std::runtime_error("FfmpegSender: neither video nor audio has a port");
		}

		std::unique_ptr<FfmpegSender> sender(new FfmpegSender());
		const std::string duration = std::to_string(options.seconds);
		std::vector<std::string> args{ "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "level+warning" };

		// Inputs, each read at its native rate so that packets are paced like
		// a live source.
		if (options.video.port != 0)
		{
			args.insert(
			  args.end(),
			  { "-re",
			    "-f",
			    "lavfi",
			    "-i",
			    "testsrc=size=" + std::to_string(options.width) + "x" + std::to_string(options.height) +
			      ":rate=" + std::to_string(options.fps) + ":duration=" + duration });
		}

		if (options.audio.port != 0)
		{
			args.insert(
			  args.end(),
			  { "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + duration });
		}

		int input = 0;

		if (options.video.port != 0)
		{
			const std::string gop = std::to_string(options.keyFrameInterval);

			// One thread and the fastest setting: the machine is shared with
			// sanitizer builds, and a late encoder would stretch the clip.
			args.insert(
			  args.end(),
			  { "-map", std::to_string(input++) + ":v", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used",
			    "8", "-threads", "1", "-b:v", "500k", "-g", gop, "-keyint_min", gop, "-auto-alt-ref", "0" });
			AppendRtpOutput(args, options.video, options.srtpKey);
		}

		if (options.audio.port != 0)
		{
			args.insert(
			  args.end(), { "-map", std::to_string(input) + ":a", "-c:a", "libopus", "-b:a", "64k" });
			AppendRtpOutput(args, options.audio, options.srtpKey);
		}

		SpawnOptions spawn;

		spawn.argv       = args;
		spawn.stdoutPath = ""; // the muxer prints its SDP there; not needed
		spawn.stderrPath = sender->dir.Path() + "/log";
		spawn.timeBoundMs =
		  options.timeBoundMs != 0 ? options.timeBoundMs : static_cast<uint64_t>(options.seconds * 1000) + 30000;
		sender->process = Subprocess::Spawn(spawn);

		return sender;
	}

	bool FfmpegSender::Wait(uint64_t timeoutMs, const std::function<void()>& pump)
	{
		if (!this->process->WaitExit(timeoutMs, pump))
		{
			return false;
		}

		const auto status = this->process->WaitStatus();

		return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
	}

	bool FfmpegSender::Running()
	{
		return this->process->Running();
	}

	std::string FfmpegSender::Log() const
	{
		return ReadFile(this->dir.Path() + "/log");
	}

	std::unique_ptr<FfmpegReceiver> FfmpegReceiver::Start(
	  const std::string& sdp, uint64_t timeBoundMs, const std::function<void()>& pump)
	{
		std::unique_ptr<FfmpegReceiver> receiver(new FfmpegReceiver());
		const std::string sdpPath = receiver->dir.Path() + "/in.sdp";

		WriteFile(sdpPath, sdp);

		SpawnOptions spawn;

		// Verbose for the per-stream summary printed at the end. One decoding
		// thread: frame threads would hold decoded frames back; decoded frames
		// are counted as they come, none dropped or duplicated.
		spawn.argv = { "ffmpeg",
			             "-hide_banner",
			             "-nostdin",
			             "-loglevel",
			             "level+verbose",
			             "-threads",
			             "1",
			             "-protocol_whitelist",
			             "file,udp,rtp,srtp",
			             "-i",
			             sdpPath,
			             "-map",
			             "0",
			             "-fps_mode",
			             "passthrough",
			             "-f",
			             "null",
			             "-" };
		spawn.stderrPath  = receiver->dir.Path() + "/log";
		spawn.timeBoundMs = timeBoundMs;
		receiver->process = Subprocess::Spawn(spawn);

		const auto ports   = SdpPorts(sdp);

		receiver->ports = ports;
		const uint64_t end = NowMs() + 20000;

		while (true)
		{
			bool ready = true;

			for (const uint16_t port : ports)
			{
				ready = ready && HasUdpPort(receiver->process->Pid(), port);
			}

			if (ready)
			{
				return receiver;
			}

			if (!receiver->process->Running() || NowMs() >= end)
			{
				throw std::runtime_error(
				  "FfmpegReceiver: ffmpeg did not bind its ports:\n" + ReadFile(receiver->dir.Path() + "/log"));
			}

			if (pump)
			{
				pump();
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}

	bool FfmpegReceiver::Running()
	{
		return this->process->Running();
	}

	ReceiveStats FfmpegReceiver::Finish(const std::function<void()>& pump)
	{
		// SIGINT makes ffmpeg stop reading, flush the decoders and print the
		// summary. The first one is only seen between two packets, so with
		// the stream over ffmpeg would wait for a packet that never comes; a
		// second one also interrupts the pending read. (Four would make it quit
		// without its summary.)
		this->process->Signal(SIGINT);

		if (!this->process->WaitExit(300, pump))
		{
			this->process->Signal(SIGINT);
		}

		if (!this->process->WaitExit(10000, pump))
		{
			this->process->Kill();
		}

		return FfmpegPeer::ParseReceiverLog(ReadFile(this->dir.Path() + "/log"));
	}

	ReceiveStats FfmpegPeer::ParseReceiverLog(const std::string& log)
	{
		ReceiveStats stats;
		static const std::regex summary(
		  R"(Input stream #\d+:\d+ \((video|audio)\): (\d+) packets read \(\d+ bytes\); )"
		  R"((\d+) frames decoded(?: \((\d+) samples\))?)");
		static const std::regex dimensions(R"(Stream #\d+:\d+[^:]*: Video: .*?, (\d+)x(\d+)[ ,])");
		static const std::regex decoderContext(R"(^\[(vp8|vp9|libvpx\w*|opus|libopus|h264) @)");
		std::smatch match;
		std::string line;

		stats.log = log;

		// Progress lines end in a carriage return: both end a line.
		for (size_t pos = 0; pos <= log.size(); ++pos)
		{
			if (pos < log.size() && log[pos] != '\n' && log[pos] != '\r')
			{
				line.push_back(log[pos]);

				continue;
			}

			if (std::regex_search(line, match, summary))
			{
				auto& stream          = match[1] == "video" ? stats.video : stats.audio;
				stream.present        = true;
				stream.packetsRead    = std::stoull(match[2]);
				stream.framesDecoded  = std::stoull(match[3]);
				stream.samplesDecoded = match[4].matched ? std::stoull(match[4]) : 0;
				stats.finished        = true;
			}
			else if (stats.video.width == 0 && std::regex_search(line, match, dimensions))
			{
				stats.video.width  = std::stoi(match[1]);
				stats.video.height = std::stoi(match[2]);
			}

			const bool problem = line.find("[warning]") != std::string::npos ||
			                     line.find("[error]") != std::string::npos ||
			                     line.find("[fatal]") != std::string::npos;

			if (problem)
			{
				stats.problems.push_back(line);

				if (
				  std::regex_search(line, decoderContext) || line.find("Error while decoding") != std::string::npos)
				{
					stats.decodeErrors.push_back(line);
				}
			}

			line.clear();
		}

		return stats;
	}

	bool FfmpegPeer::SendClip(const ClipOptions& options, const std::function<void()>& pump)
	{
		auto sender = FfmpegSender::Start(options);

		return sender->Wait(static_cast<uint64_t>(options.seconds * 1000) + 20000, pump);
	}

	ReceiveStats FfmpegPeer::Receive(const std::string& sdp, double seconds, const std::function<void()>& pump)
	{
		auto receiver      = FfmpegReceiver::Start(sdp, static_cast<uint64_t>(seconds * 1000) + 30000, pump);
		const uint64_t end = NowMs() + static_cast<uint64_t>(seconds * 1000);

		while (NowMs() < end && receiver->Running())
		{
			if (pump)
			{
				pump();
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}

		return receiver->Finish(pump);
	}

	std::string FfmpegPeer::ReceiverSdp(const std::vector<SdpMedia>& media)
	{
		std::ostringstream sdp;

		sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

		for (const auto& m : media)
		{
			const int pt = m.payloadType;

			sdp << "m=" << (m.video ? "video " : "audio ") << m.port
			    << (m.srtpKey.empty() ? " RTP/AVP " : " RTP/SAVP ") << pt << "\r\n";
			sdp << "a=rtpmap:" << pt << (m.video ? " VP8/90000" : " opus/48000/2") << "\r\n";

			if (!m.srtpKey.empty())
			{
				sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << m.srtpKey << "\r\n";
			}
		}

		return sdp.str();
	}

	std::string FfmpegPeer::RandomSrtpKey()
	{
		std::random_device random;
		uint8_t key[30];

		for (auto& byte : key)
		{
			byte = static_cast<uint8_t>(random());
		}

		return Utils::String::Base64Encode(key, sizeof(key));
	}
} // namespace peers
