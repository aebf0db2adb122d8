#include "peers/ChromiumPeer.hpp"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace peers
{
	namespace
	{
		// The helpers the page gets (relative to the project root).
		const char* HelperScript{ "test/data/peers/chromium-peer.js" };

		// Flags for a headless browser without a display, run as root, with
		// fake media devices and no network activity of its own. Loopback
		// candidates are off by default; without them nothing connects on
		// 127.0.0.1.
		const std::vector<std::string> BaseFlags{
			"--headless=new",
			"--no-sandbox",
			"--disable-gpu",
			"--disable-dev-shm-usage",
			"--use-fake-device-for-media-stream",
			"--use-fake-ui-for-media-stream",
			"--disable-background-networking",
			"--disable-component-update",
			"--disable-default-apps",
			"--disable-extensions",
			"--disable-sync",
			"--no-first-run",
			"--no-default-browser-check",
			"--mute-audio",
			// Received audio plays out (and so is decoded) without a gesture.
			"--autoplay-policy=no-user-gesture-required",
			"--disable-features=WebRtcHideLocalIpsWithMdns",
			"--allow-loopback-in-peer-connection",
			"--remote-debugging-pipe",
		};

		// Serves one small page on 127.0.0.1 (a free port the kernel picks)
		// while the browser loads it: getUserMedia needs a secure context,
		// which an http://127.0.0.1 origin is and about:blank or data: are not.
		// Any request gets the page; each connection is bounded in time.
		class PageServer
		{
		public:
			PageServer()
			{
				this->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

				struct sockaddr_in addr{};
				socklen_t len = sizeof(addr);

				addr.sin_family      = AF_INET;
				addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

				if (
				  this->fd < 0 || bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
				  listen(this->fd, 8) != 0 ||
				  getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0)
				{
					const std::string error = std::strerror(errno);

					if (this->fd >= 0)
					{
						close(this->fd);
					}

					throw std::runtime_error("ChromiumPeer: page server: " + error);
				}

				this->port   = ntohs(addr.sin_port);
				this->thread = std::thread([this]() { Run(); });
			}
			~PageServer()
			{
				this->stop = true;
				this->thread.join();
				close(this->fd);
			}

			std::string Url() const
			{
				return "http://127.0.0.1:" + std::to_string(this->port) + "/";
			}

		private:
			void Run()
			{
				while (!this->stop)
				{
					struct pollfd pfd{ this->fd, POLLIN, 0 };

					if (poll(&pfd, 1, 50) <= 0)
					{
						continue;
					}

					const int conn = accept4(this->fd, nullptr, nullptr, SOCK_CLOEXEC);

					if (conn >= 0)
					{
						Serve(conn);
						close(conn);
					}
				}
			}

			static void Serve(int conn)
			{
				// Read the request head (bounded), then answer.
				std::string request;
				char buf[2048];
				const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);

				while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
				       std::chrono::steady_clock::now() < end)
				{
					struct pollfd pfd{ conn, POLLIN, 0 };

					if (poll(&pfd, 1, 50) <= 0)
					{
						continue;
					}

					const ssize_t n = read(conn, buf, sizeof(buf));

					if (n <= 0)
					{
						return;
					}

					request.append(buf, static_cast<size_t>(n));
				}

				static const std::string body = "<!doctype html><meta charset=utf-8><title>sv peer</title>";
				const std::string response    = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
				                                "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
				                             std::to_string(body.size()) + "\r\n\r\n" + body;

				(void)!send(conn, response.data(), response.size(), MSG_NOSIGNAL);
			}

		private:
			int fd{ -1 };
			uint16_t port{ 0 };
			std::atomic<bool> stop{ false };
			std::thread thread;
		};
	} // namespace

	std::string ChromiumPeer::FindBinary()
	{
		// The wrapper names the binary as $LIBDIR/$APPNAME, with
		// LIBDIR=/usr/lib/$APPNAME.
		const std::string wrapper = ReadFile("/usr/bin/chromium");
		static const std::regex appName(R"((?:^|\n)APPNAME=([A-Za-z0-9_.-]+))");
		static const std::regex libDir(R"((?:^|\n)LIBDIR=([A-Za-z0-9_./$-]+))");
		std::smatch app;
		std::smatch lib;

		if (std::regex_search(wrapper, app, appName) && std::regex_search(wrapper, lib, libDir))
		{
			std::string dir = lib[1];
			const auto var  = dir.find("$APPNAME");

			if (var != std::string::npos)
			{
				dir.replace(var, 8, app[1]);
			}

			const std::string binary = dir + "/" + std::string(app[1]);

			if (access(binary.c_str(), X_OK) == 0)
			{
				return binary;
			}
		}

		// Not Debian's layout: let the command be found in PATH.
		return "chromium";
	}

	std::unique_ptr<ChromiumPeer> ChromiumPeer::Launch(const ChromiumOptions& options)
	{
		const std::string helpers = ReadFile(HelperScript);

		if (helpers.empty())
		{
			throw std::runtime_error(
			  std::string("ChromiumPeer: cannot read ") + HelperScript + " (run from the project root)");
		}

		std::unique_ptr<ChromiumPeer> peer(new ChromiumPeer());

		peer->options = options;
		peer->profile = std::make_unique<TempDir>("sv-chromium-profile");
		peer->logDir  = std::make_unique<TempDir>("sv-chromium-log");
		peer->profilePath = peer->profile->Path();

		int commands[2];
		int replies[2];

		if (pipe2(commands, O_CLOEXEC) != 0)
		{
			throw std::runtime_error(std::string("ChromiumPeer: pipe: ") + std::strerror(errno));
		}

		if (pipe2(replies, O_CLOEXEC) != 0)
		{
			close(commands[0]);
			close(commands[1]);

			throw std::runtime_error(std::string("ChromiumPeer: pipe: ") + std::strerror(errno));
		}

		peer->toBrowser   = commands[1];
		peer->fromBrowser = replies[0];

		SpawnOptions spawn;

		spawn.argv = { FindBinary() };
		spawn.argv.insert(spawn.argv.end(), BaseFlags.begin(), BaseFlags.end());
		spawn.argv.insert(spawn.argv.end(), options.extraFlags.begin(), options.extraFlags.end());
		spawn.argv.push_back("--user-data-dir=" + peer->profile->Path());
		spawn.argv.push_back("about:blank");
		spawn.stderrPath  = peer->logDir->Path() + "/log";
		spawn.stdoutPath  = peer->logDir->Path() + "/log.out";
		spawn.extraFds    = { { commands[0], 3 }, { replies[1], 4 } };
		spawn.timeBoundMs = options.timeBoundMs;

		try
		{
			peer->process = Subprocess::Spawn(spawn);
		}
		catch (...)
		{
			close(commands[0]);
			close(replies[1]);

			throw;
		}

		// The browser's ends: only the child holds them now, so a dead browser
		// shows as end of file.
		close(commands[0]);
		close(replies[1]);

		try
		{
			const PageServer server;
			const Json target =
			  peer->Command("Target.createTarget", "{\"url\":" + Json::Quote(server.Url()) + "}", /*toBrowser*/ true);
			const Json attached = peer->Command(
			  "Target.attachToTarget",
			  "{\"targetId\":" + Json::Quote(target["targetId"].String()) + ",\"flatten\":true}",
			  /*toBrowser*/ true);

			peer->sessionId = attached["sessionId"].String();

			if (peer->sessionId.empty())
			{
				throw std::runtime_error("ChromiumPeer: no session in " + attached.Dump());
			}

			// The target may still show its initial empty document: wait for
			// the page itself, loaded, before putting the helpers in it.
			const uint64_t end = NowMs() + 15000;

			const std::string loaded = "location.href === " + Json::Quote(server.Url()) +
			                           " && document.readyState === 'complete' && isSecureContext";

			while (!peer->Evaluate(loaded).Bool())
			{
				if (NowMs() >= end)
				{
					throw std::runtime_error("ChromiumPeer: the page did not load");
				}

				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}

			peer->Evaluate(helpers);
		}
		catch (const std::exception& error)
		{
			const std::string log = peer->Log();

			peer->Close();

			throw std::runtime_error(std::string(error.what()) + "\nbrowser log:\n" + log);
		}

		peer->Processes();

		return peer;
	}

	ChromiumPeer::~ChromiumPeer()
	{
		Close();
	}

	int ChromiumPeer::Send(const std::string& method, const std::string& paramsJson, const std::string& session)
	{
		const int id = this->nextId++;
		std::string message =
		  "{\"id\":" + std::to_string(id) + ",\"method\":" + Json::Quote(method) + ",\"params\":" + paramsJson;

		if (!session.empty())
		{
			message += ",\"sessionId\":" + Json::Quote(session);
		}

		message += "}";
		message.push_back('\0');

		size_t sent = 0;

		while (sent < message.size())
		{
			const ssize_t n = write(this->toBrowser, message.data() + sent, message.size() - sent);

			if (n < 0 && errno == EINTR)
			{
				continue;
			}

			if (n <= 0)
			{
				throw std::runtime_error(std::string("ChromiumPeer: cannot write to the browser: ") + std::strerror(errno));
			}

			sent += static_cast<size_t>(n);
		}

		return id;
	}

	Json ChromiumPeer::WaitReply(int id, uint64_t timeoutMs)
	{
		const uint64_t end = NowMs() + timeoutMs;
		char buffer[65536];

		while (true)
		{
			// Complete frames first: replies to other (timed out) commands and
			// events are skipped.
			size_t nul;

			while ((nul = this->pending.find('\0')) != std::string::npos)
			{
				const std::string frame = this->pending.substr(0, nul);

				this->pending.erase(0, nul + 1);

				Json message = Json::Parse(frame);

				if (message["id"].Number(-1) == id)
				{
					return message;
				}
			}

			if (NowMs() >= end)
			{
				throw std::runtime_error("ChromiumPeer: no reply to command " + std::to_string(id) + " in time");
			}

			// Also enforces the browser's time bound.
			if (!this->process->Running())
			{
				throw std::runtime_error(
				  std::string("ChromiumPeer: the browser ended") +
				  (this->process->TimedOut() ? " (killed at its time bound)" : ""));
			}

			struct pollfd fd{ this->fromBrowser, POLLIN, 0 };

			if (poll(&fd, 1, 2) > 0)
			{
				const ssize_t n = read(this->fromBrowser, buffer, sizeof(buffer));

				if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
				{
					throw std::runtime_error("ChromiumPeer: the browser closed its pipe (it ended)");
				}

				if (n > 0)
				{
					this->pending.append(buffer, static_cast<size_t>(n));

					continue;
				}
			}

			if (this->pump)
			{
				this->pump();
			}
		}
	}

	Json ChromiumPeer::Command(
	  const std::string& method, const std::string& paramsJson, bool toBrowser, uint64_t timeoutMs)
	{
		if (!this->process || this->toBrowser < 0)
		{
			throw std::runtime_error("ChromiumPeer: closed");
		}

		const int id     = Send(method, paramsJson, toBrowser ? "" : this->sessionId);
		const Json reply = WaitReply(id, timeoutMs != 0 ? timeoutMs : this->options.replyTimeoutMs);

		if (reply.Has("error"))
		{
			throw std::runtime_error("ChromiumPeer: " + method + " failed: " + reply["error"].Dump());
		}

		return reply["result"];
	}

	Json ChromiumPeer::Evaluate(const std::string& expression, uint64_t timeoutMs)
	{
		const Json result = Command(
		  "Runtime.evaluate",
		  "{\"expression\":" + Json::Quote(expression) + ",\"awaitPromise\":true,\"returnByValue\":true}",
		  false,
		  timeoutMs);

		if (result.Has("exceptionDetails"))
		{
			const Json& details = result["exceptionDetails"];
			const std::string description = details["exception"]["description"].String();

			throw std::runtime_error(
			  "ChromiumPeer: the page threw: " + (description.empty() ? details["text"].String() : description));
		}

		return result["result"]["value"];
	}

	std::vector<ProcessId> ChromiumPeer::Processes()
	{
		if (!this->process)
		{
			return {};
		}

		return this->process->TrackDescendants();
	}

	std::string ChromiumPeer::Log() const
	{
		return this->logDir ? ReadFile(this->logDir->Path() + "/log") : "";
	}

	void ChromiumPeer::Close()
	{
		if (this->process)
		{
			this->process->Kill();
			this->process.reset();
		}

		for (int* fd : { &this->toBrowser, &this->fromBrowser })
		{
			if (*fd >= 0)
			{
				close(*fd);
				*fd = -1;
			}
		}

		// The profile goes only after every process that wrote to it ended.
		// The browser keeps its singleton socket in a directory of its own
		// under the system's temporary directory, linked from the profile, and
		// leaves it there when it is killed: that one goes too.
		if (this->profile)
		{
			std::error_code error;
			const auto socket = std::filesystem::read_symlink(this->profile->Path() + "/SingletonSocket", error);

			if (!error && socket.has_parent_path() &&
			    socket.parent_path().filename().string().rfind("org.chromium.Chromium.", 0) == 0)
			{
				std::filesystem::remove_all(socket.parent_path(), error);
			}
		}

		this->profile.reset();
		this->logDir.reset();
	}
} // namespace peers
