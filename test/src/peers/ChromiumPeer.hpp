#ifndef SV_TEST_PEERS_CHROMIUM_PEER_HPP
#define SV_TEST_PEERS_CHROMIUM_PEER_HPP

#include "peers/Json.hpp"
#include "peers/Subprocess.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Headless Chromium (Debian's package) as an outside WebRTC peer, driven
// over the DevTools protocol on a pipe (fd 3: commands to the browser, fd 4:
// replies; one JSON message per NUL-terminated frame). Typical use:
//
//   auto browser = peers::ChromiumPeer::Launch();        // page open, helpers loaded
//   browser->Evaluate("sv.createPeer('a', { sendVideo: true, sendAudio: true })");
//   auto offer = browser->Evaluate("sv.createOffer('a')").String();
//   ... build an answer ...
//   browser->Evaluate("sv.setAnswer('a', " + peers::Json::Quote(answer) + ")");
//   auto stats = browser->Evaluate("sv.waitStats('a', s => s.connectionState === 'connected', 10000)");
//   browser->Close();                                    // killed, reaped, profile removed
//
// The page helpers (window.sv) are in test/data/peers/chromium-peer.js,
// which documents each of them; the check runner's working directory must be
// the project root. The browser runs with a fake camera (640x480) and a fake
// microphone, with 127.0.0.1 as a usable ICE candidate.
namespace peers
{
	struct ChromiumOptions
	{
		// Hard bound on the browser's life (it is killed past it).
		uint64_t timeBoundMs{ 120000 };
		// Bound on one command's reply (Evaluate may pass its own).
		uint64_t replyTimeoutMs{ 30000 };
		// Extra command-line flags.
		std::vector<std::string> extraFlags;
	};

	class ChromiumPeer
	{
	public:
		// Starts the browser in a fresh profile, opens the page and loads the
		// helpers. Throws std::runtime_error (with the browser's log) when any
		// step fails or takes too long.
		static std::unique_ptr<ChromiumPeer> Launch(const ChromiumOptions& options = {});
		// The browser binary itself (Debian's `chromium` command is a wrapper
		// script that adds flags of its own).
		static std::string FindBinary();

	public:
		~ChromiumPeer();
		ChromiumPeer(const ChromiumPeer&)            = delete;
		ChromiumPeer& operator=(const ChromiumPeer&) = delete;

	public:
		// Evaluates `expression` in the page, awaiting it when it is a promise,
		// and returns its value (objects and arrays come back as JSON values).
		// Throws std::runtime_error with the page's message when it throws or
		// rejects, and when no reply comes within `timeoutMs` (0: the default
		// bound); the session stays usable either way.
		Json Evaluate(const std::string& expression, uint64_t timeoutMs = 0);
		// Sends any DevTools command (to the page's session, or to the browser
		// when `toBrowser`) and returns its "result". Throws on an error reply.
		Json Command(
		  const std::string& method, const std::string& paramsJson, bool toBrowser = false, uint64_t timeoutMs = 0);
		// Called every couple of milliseconds while a call waits for the
		// browser, e.g. to run an in-process event loop.
		void SetPump(std::function<void()> pump)
		{
			this->pump = std::move(pump);
		}
		// Moves the browser's time bound to `ms` from now (see
		// ChromiumOptions::timeBoundMs).
		void SetTimeBoundFromNow(uint64_t ms)
		{
			this->process->SetTimeBoundFromNow(ms);
		}
		// Kills the browser and all its processes, reaps it and removes the
		// profile. Idempotent; also done by the destructor.
		void Close();
		// The browser's processes seen so far (refreshed by this call), the
		// main one first.
		std::vector<ProcessId> Processes();
		// The temporary profile directory (removed by Close()).
		const std::string& ProfileDir() const
		{
			return this->profilePath;
		}
		// The browser's own output (stderr), for diagnostics.
		std::string Log() const;

	private:
		ChromiumPeer() = default;
		int Send(const std::string& method, const std::string& paramsJson, const std::string& sessionId);
		Json WaitReply(int id, uint64_t timeoutMs);

	private:
		ChromiumOptions options;
		std::unique_ptr<TempDir> profile;
		std::string profilePath;
		std::unique_ptr<TempDir> logDir;
		std::unique_ptr<Subprocess> process;
		int toBrowser{ -1 };
		int fromBrowser{ -1 };
		std::string pending;
		int nextId{ 1 };
		std::string sessionId;
		std::function<void()> pump;
	};
} // namespace peers

#endif
