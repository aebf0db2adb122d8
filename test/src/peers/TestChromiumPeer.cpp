// The Chromium peer proven without the worker: two peer connections in one
// page connected to each other over 127.0.0.1. Hidden ("[.chromium]"):
// CTest runs it in a fresh network namespace (test/run-in-netns.sh).
#include "peers/ChromiumPeer.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace peers;

TEST_CASE("Chromium peer connections in one page exchange media and data over loopback", "[.chromium]")
{
	std::vector<ProcessId> processes;
	std::string profile;

	{
		auto browser = ChromiumPeer::Launch();

		profile = browser->ProfileDir();
		REQUIRE(std::filesystem::is_directory(profile));

		// "a" sends camera, microphone and a data channel; "b" answers.
		REQUIRE(browser->Evaluate("sv.createPeer('a', { sendVideo: true, sendAudio: true, dataChannel: 'chat' })")
		          .Bool());
		REQUIRE(browser->Evaluate("sv.createPeer('b')").Bool());

		const std::string offer = browser->Evaluate("sv.createOffer('a')").String();

		// One codec per medium, and 127.0.0.1 among the candidates.
		REQUIRE(offer.find("VP8/90000") != std::string::npos);
		REQUIRE(offer.find("H264") == std::string::npos);
		REQUIRE(offer.find("opus/48000/2") != std::string::npos);
		REQUIRE(offer.find(" 127.0.0.1 ") != std::string::npos);

		const std::string answer =
		  browser->Evaluate("sv.acceptOffer('b', " + Json::Quote(offer) + ")").String();

		REQUIRE(browser->Evaluate("sv.setAnswer('a', " + Json::Quote(answer) + ")").Bool());

		// The browser keeps checking the selected pair while media flows, and
		// the pair reads "in-progress" from each check until its answer comes,
		// which a busy machine delays: the wait takes in a succeeded pair too.
		const Json received = browser->Evaluate(
		  "sv.waitStats('b', s => s.inboundVideo.some(v => v.framesDecoded >= 20) && "
		  "s.inboundAudio.some(a => a.totalSamplesReceived >= 48000) && s.connectionState === 'connected' && "
		  "s.pair && s.pair.state === 'succeeded' && s.pair.nominated, 30000)",
		  40000);
		const Json& stats = received["stats"];

		INFO(received.Dump());
		REQUIRE(received["met"].Bool());
		REQUIRE(stats["connectionState"].String() == "connected");
		REQUIRE(stats["pair"]["state"].String() == "succeeded");
		REQUIRE(stats["pair"]["nominated"].Bool());
		// In the check's own network namespace loopback is the only address.
		REQUIRE(stats["pair"]["local"]["address"].String() == "127.0.0.1");
		REQUIRE(stats["dtlsState"].String() == "connected");
		REQUIRE_FALSE(stats["srtpCipher"].String().empty());
		REQUIRE(stats["inboundVideo"][0]["frameHeight"].Number() > 0);

		const Json sending = browser->Evaluate("sv.stats('a')");

		INFO(sending.Dump());
		REQUIRE(sending["outboundVideo"][0]["framesEncoded"].Number() >= 20);
		REQUIRE(sending["outboundAudio"][0]["packetsSent"].Number() > 0);

		// A text with quotes, a backslash, a newline and non-ASCII letters
		// crosses the expression, the data channel and the reply intact.
		const std::string text = "h\xC3\xA9llo \"peer\" \\ \xE2\x9C\x93\n\xF0\x9F\x8E\xA5";

		REQUIRE(browser->Evaluate("sv.sendData('a', 'chat', " + Json::Quote(text) + ")").Bool());

		const Json messages = browser->Evaluate(
		  "(async () => { for (let i = 0; i < 400 && sv.received('b').length === 0; ++i) "
		  "await new Promise(r => setTimeout(r, 50)); return sv.received('b'); })()",
		  30000);

		REQUIRE(messages.Size() == 1);
		REQUIRE(messages[0]["label"].String() == "chat");
		REQUIRE(messages[0]["data"].String() == text);

		// The browser runs several processes; all of them are tracked.
		processes = browser->Processes();
		REQUIRE(processes.size() >= 2);

		for (const auto& id : processes)
		{
			REQUIRE(IsAlive(id));
		}
	}

	// Destroyed: every process gone, the profile removed.
	for (const auto& id : processes)
	{
		INFO("pid " << id.pid);
		REQUIRE_FALSE(IsAlive(id));
	}

	REQUIRE_FALSE(std::filesystem::exists(profile));
}

namespace
{
	// After whatever a check made the page do, the browser still answers,
	// and closing it ends every one of its processes.
	void RequireUsableThenClose(ChromiumPeer& browser)
	{
		REQUIRE(browser.Evaluate("1 + 1").Number() == 2);

		const auto processes = browser.Processes();

		browser.Close();

		for (const auto& id : processes)
		{
			REQUIRE_FALSE(IsAlive(id));
		}
	}
} // namespace

// Each with a browser of its own, so that they run side by side.
TEST_CASE("Chromium peer reports a throwing expression, a rejected promise and an unknown peer", "[.chromium]")
{
	auto browser = ChromiumPeer::Launch();

	REQUIRE_THROWS_WITH(
	  browser->Evaluate("(() => { throw new Error('boom 1'); })()"), Catch::Matchers::ContainsSubstring("boom 1"));
	REQUIRE_THROWS_WITH(
	  browser->Evaluate("Promise.reject(new Error('boom 2'))"), Catch::Matchers::ContainsSubstring("boom 2"));
	REQUIRE_THROWS_WITH(browser->Evaluate("sv.stats('nobody')"), Catch::Matchers::ContainsSubstring("nobody"));

	RequireUsableThenClose(*browser);
}

TEST_CASE("Chromium peer skips a reply that comes too late", "[.chromium]")
{
	auto browser = ChromiumPeer::Launch();

	REQUIRE_THROWS_WITH(
	  browser->Evaluate("new Promise(r => setTimeout(() => r(1), 1500))", 200),
	  Catch::Matchers::ContainsSubstring("in time"));
	// The late reply to the first call must not be taken for this one.
	REQUIRE(browser->Evaluate("new Promise(r => setTimeout(() => r(2), 2000))").Number() == 2);

	RequireUsableThenClose(*browser);
}

TEST_CASE("Chromium peer makes a simulcast offer with three encodings", "[.chromium]")
{
	auto browser = ChromiumPeer::Launch();

	REQUIRE(browser->Evaluate("sv.createPeer('s', { sendVideo: true, simulcast: true })").Bool());

	const std::string offer = browser->Evaluate("sv.createOffer('s')").String();

	INFO(offer);
	REQUIRE(offer.find("a=rid:q send") != std::string::npos);
	REQUIRE(offer.find("a=rid:h send") != std::string::npos);
	REQUIRE(offer.find("a=rid:f send") != std::string::npos);
	REQUIRE(offer.find("a=simulcast:send q;h;f") != std::string::npos);

	RequireUsableThenClose(*browser);
}

TEST_CASE("Chromium peer is killed at its time bound even while a call waits", "[.chromium]")
{
	// Launched with the default bound, as long as a launch on a loaded
	// machine may take; the bound the check waits out starts once it is up.
	auto browser         = ChromiumPeer::Launch();
	const auto processes = browser->Processes();
	const uint64_t start = NowMs();

	browser->SetTimeBoundFromNow(2000);

	// A promise that never settles, awaited with a longer bound than the
	// browser's own.
	REQUIRE_THROWS_WITH(
	  browser->Evaluate("new Promise(() => {})", 60000), Catch::Matchers::ContainsSubstring("time bound"));
	REQUIRE(NowMs() - start >= 2000);
	REQUIRE(NowMs() - start < 7000);

	for (const auto& id : processes)
	{
		REQUIRE_FALSE(IsAlive(id));
	}
}
