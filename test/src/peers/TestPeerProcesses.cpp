// The process and log handling under the outside peers; no peer program is
// needed (only /bin/sh), so these run in the normal suite.
#include "peers/FfmpegPeer.hpp"
#include "peers/Subprocess.hpp"
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace peers;

namespace
{
	// Waits (bounded) until `file` holds `lines` lines, and returns it.
	std::string WaitForLines(const std::string& file, size_t lines)
	{
		const uint64_t end = NowMs() + 10000;
		std::string text;

		while (NowMs() < end)
		{
			text = ReadFile(file);

			if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
			{
				break;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}

		return text;
	}
} // namespace

TEST_CASE("Subprocess kills its whole tree, also what left the group", "[peers]")
{
	TempDir dir("sv-peers-test");
	SpawnOptions options;
	const std::string pids = dir.Path() + "/pids";

	// A child in the group and a grandchild in a session of its own (as
	// browsers do with their helpers); each writes its pid and sleeps.
	options.argv = { "/bin/sh",
		               "-c",
		               "sleep 60 & echo $! >> " + pids + "; setsid sh -c 'echo $$ >> " + pids +
		                 "; exec sleep 60' & wait" };
	options.timeBoundMs = 30000;

	auto process      = Subprocess::Spawn(options);
	const auto text   = WaitForLines(pids, 2);
	const auto others = process->TrackDescendants();

	REQUIRE(others.size() >= 3);

	for (const auto& id : others)
	{
		REQUIRE(IsAlive(id));
	}

	process->Kill();

	for (const auto& id : others)
	{
		INFO("pid " << id.pid << " of " << text);
		REQUIRE_FALSE(IsAlive(id));
	}

	REQUIRE(process->WaitStatus());
	REQUIRE(WIFSIGNALED(*process->WaitStatus()));
}

TEST_CASE("Subprocess time bound, exit status and refused programs", "[peers]")
{
	SECTION("a child past its bound is killed by the next check")
	{
		SpawnOptions options;

		options.argv        = { "sleep", "30" };
		options.timeBoundMs = 200;

		auto process         = Subprocess::Spawn(options);
		const uint64_t start = NowMs();
		int pumped           = 0;

		// The pump keeps being called while the wait lasts.
		REQUIRE(process->WaitExit(10000, [&pumped]() { ++pumped; }));
		REQUIRE(process->TimedOut());
		REQUIRE(NowMs() - start < 5000);
		REQUIRE(pumped >= 10);
		REQUIRE(WIFSIGNALED(*process->WaitStatus()));
	}

	SECTION("a child that ends by itself reports its status and output")
	{
		TempDir dir("sv-peers-test");
		SpawnOptions options;

		options.argv       = { "/bin/sh", "-c", "echo out; echo err >&2; exit 3" };
		options.stdoutPath = dir.Path() + "/out";
		options.stderrPath = dir.Path() + "/err";

		auto process = Subprocess::Spawn(options);

		REQUIRE(process->WaitExit(10000));
		REQUIRE_FALSE(process->TimedOut());
		REQUIRE(WIFEXITED(*process->WaitStatus()));
		REQUIRE(WEXITSTATUS(*process->WaitStatus()) == 3);
		REQUIRE(ReadFile(dir.Path() + "/out") == "out\n");
		REQUIRE(ReadFile(dir.Path() + "/err") == "err\n");
	}

	SECTION("extra descriptors arrive at their numbers, nothing else leaks")
	{
		TempDir dir("sv-peers-test");
		int fds[2];

		REQUIRE(pipe(fds) == 0);

		SpawnOptions options;

		// fd 3 is the pipe's write end; fd 5 and up must be closed.
		options.argv       = { "/bin/sh", "-c", "echo hello >&3; ls /proc/self/fd" };
		options.stdoutPath = dir.Path() + "/out";
		options.extraFds   = { { fds[1], 3 } };

		auto process = Subprocess::Spawn(options);

		close(fds[1]);
		REQUIRE(process->WaitExit(10000));

		char buf[16]{};

		REQUIRE(read(fds[0], buf, sizeof(buf) - 1) == 6);
		REQUIRE(std::string(buf) == "hello\n");
		close(fds[0]);

		// ls itself opens one descriptor (3 is inherited, the listing's own
		// is the next free one).
		const auto listing = ReadFile(dir.Path() + "/out");

		REQUIRE(listing.find("5\n") == std::string::npos);
		REQUIRE(listing.find("10\n") == std::string::npos);
	}

	SECTION("a program that cannot be executed throws")
	{
		SpawnOptions options;

		options.argv = { "/nonexistent/peer" };

		REQUIRE_THROWS_AS(Subprocess::Spawn(options), std::runtime_error);
	}
}

TEST_CASE("ffmpeg receiver log is read into decoded counts and errors", "[peers]")
{
	// Lines as ffmpeg 5.1 prints them at level+verbose (shortened).
	const std::string log =
	  "[info] Input #0, sdp, from 'in.sdp':\n"
	  "[info]   Stream #0:0: Video: vp8, 1 reference frame, yuv420p(tv, bt470bg/unknown/unknown), 320x240, 25 fps\n"
	  "[info]   Stream #0:1: Audio: opus, 48000 Hz, stereo, fltp\n"
	  "[sdp @ 0x1] [warning] RTP: missed 3 packets\n"
	  "[vp8 @ 0x2] [warning] Discarding interframe without a prior keyframe!\n"
	  "[error] Error while decoding stream #0:1: Invalid data found when processing input\n"
	  "[info] frame=   21 fps=0.0 q=-0.0 size=N/A\r[info] frame=   48 fps= 45 q=-0.0\r"
	  "[error] in.sdp: Connection timed out\n"
	  "[verbose]   Input stream #0:0 (video): 50 packets read (44446 bytes); 47 frames decoded; \n"
	  "[verbose]   Input stream #0:1 (audio): 101 packets read (18745 bytes); 100 frames decoded (96000 samples); \n"
	  "[info]   Stream #0:0: Video: wrapped_avframe, yuv420p, 640x480, q=2-31\n";

	const auto stats = FfmpegPeer::ParseReceiverLog(log);

	REQUIRE(stats.finished);
	REQUIRE(stats.video.present);
	REQUIRE(stats.video.packetsRead == 50);
	REQUIRE(stats.video.framesDecoded == 47);
	REQUIRE(stats.video.width == 320);
	REQUIRE(stats.video.height == 240);
	REQUIRE(stats.audio.framesDecoded == 100);
	REQUIRE(stats.audio.samplesDecoded == 96000);
	// The demuxer's loss note and the end-of-input timeout are problems, not
	// decode errors.
	REQUIRE(stats.problems.size() == 4);
	REQUIRE(stats.decodeErrors.size() == 2);
	REQUIRE(stats.decodeErrors[0].find("Discarding interframe") != std::string::npos);
	REQUIRE(stats.decodeErrors[1].find("Error while decoding") != std::string::npos);

	// Without the summary (killed, crashed) nothing counts as decoded.
	const auto cut = FfmpegPeer::ParseReceiverLog(log.substr(0, log.find("[verbose]")));

	REQUIRE_FALSE(cut.finished);
	REQUIRE(cut.video.framesDecoded == 0);
}
