// The DTLS endpoint against the `openssl` command-line tool as an outside
// peer, in both roles, over UDP on 127.0.0.1. Ports: the window 47800-47899,
// kept for these checks (a busy port is skipped). Every run is bounded in
// time and every child process is ended and reaped.

#include "RTC/DtlsTestEndpoint.hpp"
#include "RTC/DtlsTransport.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using RTC::DtlsTransport;
using Clock = std::chrono::steady_clock;

namespace
{
	// Both bounds belong to the window, which makes 100 ports. The tests start their search at
	// offsets 0, 25 and 50 to stay out of each other's way.
	constexpr uint16_t PortWindowStart{ 47800u };
	constexpr uint16_t PortWindowEnd{ 47899u };
	// The limit holds for one RunUntil call, not for a whole test.
	constexpr auto StepTimeout = std::chrono::seconds(10);

	// A child `openssl` with its standard input and (merged) output on pipes.
	class OpensslProcess
	{
	public:
		// Forks and runs the tool found through PATH, with its input and output on two pipes. The
		// parent closes the ends that the child uses; if it kept the write end of the output pipe,
		// it would not see end of file when the child exits.
		explicit OpensslProcess(const std::vector<std::string>& args)
		{
			int inPipe[2];
			int outPipe[2];

			REQUIRE(::pipe(inPipe) == 0);
			REQUIRE(::pipe(outPipe) == 0);

			this->pid = ::fork();

			REQUIRE(this->pid >= 0);

			// The child must not return into Catch2. Either exec replaces it, or _exit ends it
			// with 127 without running the parent's exit handlers or flushing its buffered output
			// a second time.
			if (this->pid == 0)
			{
				::dup2(inPipe[0], 0);
				::dup2(outPipe[1], 1);
				::dup2(outPipe[1], 2);
				::close(inPipe[0]);
				::close(inPipe[1]);
				::close(outPipe[0]);
				::close(outPipe[1]);

				// exec needs a null-terminated array of pointers. They point into args, which
				// stays alive until the process image is replaced.
				std::vector<char*> argv;

				argv.push_back(const_cast<char*>("openssl"));

				for (const auto& arg : args)
				{
					argv.push_back(const_cast<char*>(arg.c_str()));
				}

				argv.push_back(nullptr);

				::execvp("openssl", argv.data());
				::_exit(127);
			}

			::close(inPipe[0]);
			::close(outPipe[1]);

			// The read end is made non-blocking so that ReadAvailable can drain it and return to
			// the loop while the tool is still running.
			this->input  = inPipe[1];
			this->output = outPipe[0];

			::fcntl(this->output, F_SETFL, ::fcntl(this->output, F_GETFL) | O_NONBLOCK);
		}

		// Closing the input gives the tool an end of file to leave on. After 50 waits of 10 ms,
		// about half a second, it is killed, and the blocking waitpid then reaps it so that no
		// zombie remains.
		~OpensslProcess()
		{
			CloseInput();

			// Give it a moment to leave on its own, then end it.
			for (int i{ 0 }; i < 50 && this->pid > 0; ++i)
			{
				if (::waitpid(this->pid, nullptr, WNOHANG) == this->pid)
				{
					// The child is reaped and its number may be reused, so -1 both ends the loop
					// and prevents the kill below.
					this->pid = -1;
				}
				else
				{
					::usleep(10000);
				}
			}

			if (this->pid > 0)
			{
				::kill(this->pid, SIGKILL);
				::waitpid(this->pid, nullptr, 0);
			}

			::close(this->output);
		}

		void Write(const std::string& text)
		{
			// The whole text has to go out in one call; a short write fails the test and is not
			// continued.
			REQUIRE(::write(this->input, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
		}

		// May be called again: after the first call the descriptor is -1, and the destructor
		// relies on that.
		void CloseInput()
		{
			if (this->input >= 0)
			{
				::close(this->input);
				this->input = -1;
			}
		}

		void ReadAvailable()
		{
			char buffer[4096];
			ssize_t n;

			// Ends at 0, when the tool has closed its output, or at -1, which is the normal result
			// when nothing is waiting.
			while ((n = ::read(this->output, buffer, sizeof(buffer))) > 0)
			{
				this->text.append(buffer, static_cast<size_t>(n));
			}
		}

		int GetOutputFd() const
		{
			return this->output;
		}

	public:
		// Output is appended and not cleared between steps, so a search also finds text from
		// earlier ones.
		std::string text;

	private:
		pid_t pid{ -1 };
		int input{ -1 };
		int output{ -1 };
	};

	// Runs the command through the shell and returns its standard output. Reading to end of file
	// before pclose keeps a long output from blocking the command, and any exit status but 0 fails
	// the test.
	std::string RunCommand(const std::string& command)
	{
		std::string out;
		FILE* pipe = ::popen(command.c_str(), "r");

		REQUIRE(pipe);

		char buffer[4096];
		size_t n;

		while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		{
			out.append(buffer, n);
		}

		REQUIRE(::pclose(pipe) == 0);

		return out;
	}

	// A file that cannot be opened gives an empty string, which the caller's comparison then
	// rejects.
	std::string ReadFile(const std::string& path)
	{
		std::ifstream file(path);
		std::stringstream content;

		content << file.rdbuf();

		return content.str();
	}

	// A UDP socket on 127.0.0.1 bound to a free port of the window.
	struct UdpSocket
	{
		// Tries each port from firstPort upwards until bind succeeds. If all are taken, port stays
		// 0 and the check after the loop fails.
		explicit UdpSocket(uint16_t firstPort)
		{
			this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);

			REQUIRE(this->fd >= 0);

			for (uint16_t port = firstPort; port <= PortWindowEnd; ++port)
			{
				sockaddr_in addr{};

				addr.sin_family      = AF_INET;
				addr.sin_port        = htons(port);
				addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

				if (::bind(this->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
				{
					this->port = port;

					break;
				}
			}

			REQUIRE(this->port != 0u);
		}
		~UdpSocket()
		{
			::close(this->fd);
		}

		int fd{ -1 };
		uint16_t port{ 0u };
	};

	// The endpoint, its socket and the peer process, driven by one loop.
	struct Session
	{
		// Member order matters: shared exists before the endpoint that takes it, and since
		// destruction runs backwards, the child process is ended before the socket and the
		// endpoint go.
		dtlstest::TimerRecordingShared shared;
		dtlstest::Endpoint endpoint{ shared };
		UdpSocket socket;
		sockaddr_in peer{};
		// Set by SetPeerPort when the endpoint is the client, or by the first datagram received
		// when it is the server.
		bool peerKnown{ false };
		std::unique_ptr<OpensslProcess> process;
		// When the loop first saw the timer active; valid only while timerNotedSet is true.
		Clock::time_point timerNoted{};
		bool timerNotedSet{ false };

		explicit Session(uint16_t firstPort) : socket(firstPort)
		{
		}

		void SetPeerPort(uint16_t port)
		{
			this->peer.sin_family      = AF_INET;
			this->peer.sin_port        = htons(port);
			this->peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			this->peerKnown            = true;
		}

		// Empties the outbox even when no peer is known. Those datagrams are dropped, as if lost
		// on the network, so a client needs its peer set before it runs.
		void Flush()
		{
			while (!this->endpoint.outbox.empty())
			{
				// Copied, because pop_front destroys the queued element before it is sent.
				const auto datagram = this->endpoint.outbox.front();

				this->endpoint.outbox.pop_front();

				if (this->peerKnown)
				{
					::sendto(
					  this->socket.fd,
					  datagram.data(),
					  datagram.size(),
					  0,
					  reinterpret_cast<sockaddr*>(&this->peer),
					  sizeof(this->peer));
				}
			}
		}

		// Runs the loop until the condition holds or the step times out.
		bool RunUntil(const std::function<bool()>& done)
		{
			const auto deadline = Clock::now() + StepTimeout;

			while (Clock::now() < deadline)
			{
				// Flushing comes before the condition is tested, so answers queued in the previous
				// pass still leave when this pass ends the loop.
				Flush();

				if (this->process)
				{
					this->process->ReadAvailable();
				}

				if (done())
				{
					return true;
				}

				// poll ignores a negative descriptor, so the loop also works without a process.
				// The 10 ms limit brings it back to check the timer and the deadline when nothing
				// arrives.
				pollfd fds[2]{ { this->socket.fd, POLLIN, 0 },
					             { this->process ? this->process->GetOutputFd() : -1, POLLIN, 0 } };

				::poll(fds, 2, 10);

				if ((fds[0].revents & POLLIN) != 0)
				{
					uint8_t buffer[65536];
					sockaddr_in from{};
					socklen_t fromLen = sizeof(from);
					const ssize_t n   = ::recvfrom(
            this->socket.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);

					if (n > 0)
					{
						if (!this->peerKnown)
						{
							this->peer      = from;
							this->peerKnown = true;
						}

						this->endpoint.transport->ProcessDtlsData(buffer, static_cast<size_t>(n));
					}
				}

				// The retransmission timer, on the real clock.
				auto* timer = this->endpoint.timer;

				// The first pass that sees the timer active notes the time, and a later one fires
				// it once its timeout has gone by. With a timeout of 100 ms noted at 0, it fires
				// in the first pass at or after 100.
				if (timer->IsActive())
				{
					if (!this->timerNotedSet)
					{
						this->timerNoted    = Clock::now();
						this->timerNotedSet = true;
					}
					else if (Clock::now() - this->timerNoted >= std::chrono::milliseconds(timer->GetTimeout()))
					{
						// Cleared before firing, so if the timer is armed again the next pass
						// measures from a new start.
						this->timerNotedSet = false;
						timer->Fire();
					}
				}
				else
				{
					this->timerNotedSet = false;
				}
			}

			// One last look: the final pass may have met the condition just as the deadline went
			// by.
			return done();
		}

		std::string Output() const
		{
			return this->process ? this->process->text : std::string();
		}
	};

	// The value after "Keying material: " in the tool's output.
	std::string KeyingMaterial(const std::string& output)
	{
		// Gives an empty string until the whole line, newline included, has arrived, so callers
		// can poll it. In "Keying material: 0A1B" followed by a newline, the marker takes 17
		// characters, the newline is at 21, and 21 - 0 - 17 leaves the four digits.
		const std::string marker{ "Keying material: " };
		const auto pos = output.find(marker);

		if (pos == std::string::npos)
		{
			return {};
		}

		const auto end = output.find('\n', pos);

		if (end == std::string::npos)
		{
			return {};
		}

		return output.substr(pos + marker.size(), end - pos - marker.size());
	}

	std::string ToHex(const std::vector<uint8_t>& bytes)
	{
		std::string hex;
		char two[3];

		for (const auto byte : bytes)
		{
			// Two digits with a leading zero, in upper case so that the result can be compared
			// directly with the tool's text: 10 becomes "0A".
			std::snprintf(two, sizeof(two), "%02X", byte);
			hex += two;
		}

		return hex;
	}

	// The probe's destructor closes its socket on return, which frees the port for the tool to
	// bind.
	uint16_t FreePortInWindow(uint16_t firstPort)
	{
		const UdpSocket probe(firstPort);

		return probe.port;
	}
} // namespace

// Runs once with the endpoint as client against s_server and once as server against s_client. Each
// pass makes a peer certificate, completes the handshake, compares the exported keys, sends data
// both ways and ends with a refused renegotiation.
TEST_CASE("DTLS endpoint interoperates with the openssl tool", "[dtls][interop]")
{
	// Without the tool the case fails; it is not skipped.
	REQUIRE(::access("/usr/bin/openssl", X_OK) == 0);

	const bool workerIsClient = GENERATE(true, false);

	CAPTURE(workerIsClient);

	const dtlstest::TempDir dir;
	const std::string peerCert = dir.Path("peer-cert.pem");
	const std::string peerKey  = dir.Path("peer-key.pem");

	RunCommand(
	  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + peerKey +
	  " -out " + peerCert + " -days 1 -subj /CN=openssl-peer 2>/dev/null");

	// What the worker's signalling would announce for the peer.
	const std::string fingerprintLine =
	  RunCommand("openssl x509 -noout -fingerprint -sha256 -in " + peerCert);
	const auto equals = fingerprintLine.find('=');

	REQUIRE(equals != std::string::npos);

	// The value follows the equals sign and takes 95 characters: 32 pairs and 31 colons. Cutting
	// there also drops the newline.
	const std::string announced = fingerprintLine.substr(equals + 1u, 95u);

	// The profile the tool offers decides the suite (and the length of the
	// exported material: twice key plus salt).
	const std::string profile = workerIsClient ? "SRTP_AES128_CM_SHA1_80" : "SRTP_AEAD_AES_128_GCM";
	const auto expectedSuite  = workerIsClient ? RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80
	                                           : RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM;
	// 16 bytes of key and 14 of salt make 30, so 60 in all for the SHA1_80 profile; the GCM one
	// has 16 and 12, so 56.
	const size_t materialLength = 2u * RTC::SrtpSession::GetKeyLength(expectedSuite);

	// As client the endpoint looks for its own port from 47850, which leaves the start of the
	// window to the tool's server.
	Session session(workerIsClient ? static_cast<uint16_t>(PortWindowStart + 50u) : PortWindowStart);

	REQUIRE(session.endpoint.transport->SetRemoteFingerprint(
	  { DtlsTransport::FingerprintAlgorithm::SHA256, announced }));

	// These options make the tool export under the DTLS-SRTP label and print the result, which is
	// compared below with the keys that the endpoint derived.
	const std::vector<std::string> common{ "-dtls1_2",
		                                     "-cert",
		                                     peerCert,
		                                     "-key",
		                                     peerKey,
		                                     "-use_srtp",
		                                     profile,
		                                     "-keymatexport",
		                                     "EXTRACTOR-dtls_srtp",
		                                     "-keymatexportlen",
		                                     std::to_string(materialLength) };

	if (workerIsClient)
	{
		const uint16_t serverPort = FreePortInWindow(PortWindowStart);
		std::vector<std::string> args{
			"s_server", "-accept", "127.0.0.1:" + std::to_string(serverPort), "-verify", "1"
		};

		args.insert(args.end(), common.begin(), common.end());
		session.process = std::make_unique<OpensslProcess>(args);

		// Waiting for the tool to listen keeps the first ClientHello from being lost and the
		// handshake from depending on a retransmission.
		REQUIRE(session.RunUntil([&] { return session.Output().find("ACCEPT") != std::string::npos; }));

		session.SetPeerPort(serverPort);
		session.endpoint.transport->Run(DtlsTransport::Role::CLIENT);
	}
	else
	{
		// The endpoint is ready before the tool starts, and it learns the tool's port from the
		// first datagram.
		session.endpoint.transport->Run(DtlsTransport::Role::SERVER);

		std::vector<std::string> args{ "s_client", "-connect", "127.0.0.1:" + std::to_string(session.socket.port) };

		args.insert(args.end(), common.begin(), common.end());
		session.process = std::make_unique<OpensslProcess>(args);
	}

	// Handshake, fingerprint and suite.
	REQUIRE(session.RunUntil(
	  [&]
	  {
		  // Both are awaited because the endpoint can be connected before the tool's text has come
		  // through the pipe.
		  return session.endpoint.connected == 1 && !KeyingMaterial(session.Output()).empty();
	  }));

	INFO(session.Output());

	REQUIRE(session.endpoint.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	REQUIRE(session.endpoint.failed == 0);
	REQUIRE(session.endpoint.suite == expectedSuite);
	REQUIRE_THAT(session.Output(), Catch::Matchers::ContainsSubstring("SRTP Extension negotiated, profile=" + profile));
	// The certificate the worker checked is the tool's.
	REQUIRE(session.endpoint.remoteCert == ReadFile(peerCert));

	// The exported material, rebuilt from the two keys the endpoint handed
	// over: client key, server key, client salt, server salt.
	// Both suites here have 16-byte master keys.
	const size_t keyLength  = 16u;
	const size_t saltLength = RTC::SrtpSession::GetKeyLength(expectedSuite) - keyLength;
	// Keys are handed over as local and remote, while the export is ordered by client and server,
	// so the role decides which is which.
	const auto& clientKey   = workerIsClient ? session.endpoint.localKey : session.endpoint.remoteKey;
	const auto& serverKey   = workerIsClient ? session.endpoint.remoteKey : session.endpoint.localKey;
	std::vector<uint8_t> material;

	// Each handed-over value is a key followed by its salt. For SHA1_80 the rebuilt order is
	// client key at 0-15, server key at 16-31, client salt at 32-45 and server salt at 46-59.
	material.insert(material.end(), clientKey.begin(), clientKey.begin() + static_cast<long>(keyLength));
	material.insert(material.end(), serverKey.begin(), serverKey.begin() + static_cast<long>(keyLength));
	material.insert(material.end(), clientKey.begin() + static_cast<long>(keyLength), clientKey.end());
	material.insert(material.end(), serverKey.begin() + static_cast<long>(keyLength), serverKey.end());

	REQUIRE(material.size() == materialLength);
	REQUIRE(saltLength == (workerIsClient ? 14u : 12u));
	REQUIRE(KeyingMaterial(session.Output()) == ToHex(material));

	// Application data both ways.
	REQUIRE(session.endpoint.Send("worker-to-openssl\n"));
	REQUIRE(session.RunUntil(
	  [&] { return session.Output().find("worker-to-openssl") != std::string::npos; }));

	session.process->Write("openssl-to-worker\n");

	REQUIRE(session.RunUntil(
	  [&]
	  {
		  // Searches each received message for the text instead of requiring an exact match, so
		  // the newline or other messages don't matter.
		  for (const auto& text : session.endpoint.received)
		  {
			  if (text.find("openssl-to-worker") != std::string::npos)
			  {
				  return true;
			  }
		  }

		  return false;
	  }));

	// The tool asks for a renegotiation ("R" on its input: a HelloRequest
	// from s_server, a new ClientHello from s_client). It is refused: the
	// fingerprint was checked for the first handshake only. The tool gives
	// up on the connection, which the endpoint sees close.
	session.process->Write("R\n");

	REQUIRE(session.RunUntil(
	  [&] { return session.Output().find("no renegotiation") != std::string::npos; }));
	// connected still being 1 afterwards shows that no second handshake completed before the
	// close.
	REQUIRE(session.RunUntil([&] { return session.endpoint.closed == 1; }));
	REQUIRE(session.endpoint.connected == 1);
	REQUIRE(session.endpoint.transport->GetState() == DtlsTransport::DtlsState::CLOSED);
}

TEST_CASE("Generated DTLS certificate reads back with the openssl tool", "[dtls][interop]")
{
	REQUIRE(::access("/usr/bin/openssl", X_OK) == 0);

	const dtlstest::TempDir dir;
	const std::string path = dir.Path("worker-cert.pem");
	FILE* file             = std::fopen(path.c_str(), "w");

	REQUIRE(file);
	REQUIRE(PEM_write_X509(file, DtlsTransport::certificate) == 1);
	// Closed here so that the PEM text is flushed before the tool opens the file.
	std::fclose(file);

	const std::string text = RunCommand("openssl x509 -text -noout -in " + path);

	INFO(text);

	REQUIRE_THAT(text, Catch::Matchers::ContainsSubstring("Version: 3 (0x2)"));
	REQUIRE_THAT(text, Catch::Matchers::ContainsSubstring("Signature Algorithm: ecdsa-with-SHA256"));
	REQUIRE_THAT(text, Catch::Matchers::ContainsSubstring("ASN1 OID: prime256v1"));

	// Returns the rest of the line after the first occurrence of the label and fails the test if
	// there is none. For a line "Issuer: X" the result is "X".
	const auto Line = [&](const std::string& label)
	{
		const auto pos = text.find(label);

		REQUIRE(pos != std::string::npos);

		return text.substr(pos + label.size(), text.find('\n', pos) - pos - label.size());
	};

	const std::string subject = Line("Subject: ");

	REQUIRE(subject == Line("Issuer: "));
	REQUIRE_THAT(subject, Catch::Matchers::ContainsSubstring("O = Solvarien"));
	REQUIRE_THAT(subject, Catch::Matchers::ContainsSubstring("CN = Solvarien"));

	// And its SHA-256 fingerprint is the one the worker publishes.
	const std::string fingerprintLine = RunCommand("openssl x509 -noout -fingerprint -sha256 -in " + path);

	// Both sides are upper-case pairs with colons, so they compare as plain text; index 2 is the
	// SHA-256 entry.
	REQUIRE(
	  fingerprintLine.substr(fingerprintLine.find('=') + 1u, 95u) == DtlsTransport::localFingerprints.at(2).value);
}

TEST_CASE("DTLS endpoint refuses DTLS 1.0 offered by the openssl tool", "[dtls][interop]")
{
	REQUIRE(::access("/usr/bin/openssl", X_OK) == 0);

	const dtlstest::TempDir dir;
	const std::string peerCert = dir.Path("peer-cert.pem");
	const std::string peerKey  = dir.Path("peer-key.pem");

	RunCommand(
	  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + peerKey +
	  " -out " + peerCert + " -days 1 -subj /CN=openssl-peer 2>/dev/null");

	// The tool lowers its own security level so that it offers DTLS 1.0 at
	// all; the endpoint keeps OpenSSL's default level, where DTLS 1.0 does not
	// negotiate.
	Session session(static_cast<uint16_t>(PortWindowStart + 25u));

	// No remote fingerprint is set, since the handshake is expected to fail on the version before
	// the peer's certificate matters.
	session.endpoint.transport->Run(DtlsTransport::Role::SERVER);
	session.process = std::make_unique<OpensslProcess>(std::vector<std::string>{
	  "s_client",
	  "-dtls1",
	  "-cipher",
	  "DEFAULT:@SECLEVEL=0",
	  "-connect",
	  "127.0.0.1:" + std::to_string(session.socket.port),
	  "-cert",
	  peerCert,
	  "-key",
	  peerKey });

	// Waits for the endpoint's own failure report, not for the tool's text or exit, so the result
	// doesn't hang on how the tool words its error.
	REQUIRE(session.RunUntil([&] { return session.endpoint.failed == 1; }));
	REQUIRE(session.endpoint.connected == 0);
	REQUIRE(session.endpoint.transport->GetState() == DtlsTransport::DtlsState::FAILED);
}
