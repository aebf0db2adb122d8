/*
 * Carries SCTP packets between the usrsctp stack and a loopback UDP socket. Inbound, Pump() reads
 * datagrams and passes them to usrsctp, which calls OnReceive() with messages and notifications;
 * that updates the counters and wakes waiters through Signal(). Outbound, Send() queues a message,
 * and usrsctp hands the resulting packets to OnOutput(), which finds the end by its token and lets
 * Output() send them. Callers set the remote port first and wait for the association before they
 * send.
 */
#include "peers/UsrsctpUdpEnd.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace peers
{
	namespace
	{
		constexpr uint16_t SctpPort{ 5000u };

		// Live ends by their AF_CONN address token. Output for a token no longer
		// here (an association winding down after its end went) is dropped.
		std::mutex& EndsMutex()
		{
			static std::mutex mutex;

			return mutex;
		}

		std::map<void*, UsrsctpUdpEnd*>& Ends()
		{
			static std::map<void*, UsrsctpUdpEnd*> ends;

			return ends;
		}

		// The lock is held through Output(), so the destructor, which needs it to erase the entry,
		// cannot go on to close the UDP socket while a packet is being sent from it.
		int OnOutput(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/)
		{
			const std::lock_guard<std::mutex> lock(EndsMutex());
			const auto it = Ends().find(addr);

			if (it != Ends().end())
			{
				it->second->Output(buffer, length);
			}

			return 0;
		}

		void EnsureUsrsctp()
		{
			static std::once_flag once;

			std::call_once(
			  once,
			  []()
			  {
				  // Port 0 keeps usrsctp from opening UDP sockets of its own; its AF_CONN packets
				  // leave through OnOutput().
				  usrsctp_init(0, OnOutput, nullptr);
				  // Checksums are written and checked: the worker's plain transport
				  // never accepts a zero checksum.
				  usrsctp_disable_crc32c_offload();
				  // Sockets take these defaults when they are created, so they are set before the
				  // first usrsctp_socket() call. Reconfiguration must be on for the peer's stream
				  // resets to be performed.
				  usrsctp_sysctl_set_sctp_ecn_enable(0);
				  usrsctp_sysctl_set_sctp_auth_enable(0);
				  usrsctp_sysctl_set_sctp_asconf_enable(0);
				  usrsctp_sysctl_set_sctp_pr_enable(1);
				  usrsctp_sysctl_set_sctp_reconfig_enable(1);
			  });
		}

		// Steady clock, so a change of the wall clock cannot stretch or cut a deadline in Send().
		uint64_t NowMs()
		{
			return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
			                               std::chrono::steady_clock::now().time_since_epoch())
			                               .count());
		}

		void Require(bool ok, const char* what)
		{
			if (!ok)
			{
				throw std::runtime_error(std::string("UsrsctpUdpEnd: ") + what + " failed: " + std::strerror(errno));
			}
		}
	} // namespace

	UsrsctpUdpEnd::UsrsctpUdpEnd(size_t bufferBytes)
	{
		static std::atomic<uintptr_t> nextToken{ 0x1000u };

		EnsureUsrsctp();

		this->udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		Require(this->udpFd >= 0, "socket()");

		const int udpBuffer = 4 * 1024 * 1024;

		setsockopt(this->udpFd, SOL_SOCKET, SO_RCVBUF, &udpBuffer, sizeof(udpBuffer));
		setsockopt(this->udpFd, SOL_SOCKET, SO_SNDBUF, &udpBuffer, sizeof(udpBuffer));

		struct sockaddr_in local{};

		local.sin_family      = AF_INET;
		local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		Require(bind(this->udpFd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0, "bind()");

		socklen_t localLen = sizeof(local);

		Require(
		  getsockname(this->udpFd, reinterpret_cast<struct sockaddr*>(&local), &localLen) == 0, "getsockname()");

		this->udpPort = ntohs(local.sin_port);
		// The token is a plain number that is never dereferenced here: the first end gets 0x1000,
		// the next 0x1001. As numbers are not reused, late output of a destroyed end finds no
		// entry instead of reaching a newer end.
		this->token   = reinterpret_cast<void*>(nextToken.fetch_add(1u));

		{
			const std::lock_guard<std::mutex> lock(EndsMutex());

			Ends()[this->token] = this;
		}

		usrsctp_register_address(this->token);

		// The send-space hook fires when a quarter of the buffer is free.
		this->socket = usrsctp_socket(
		  AF_CONN,
		  SOCK_SEQPACKET,
		  IPPROTO_SCTP,
		  OnReceive,
		  OnSendSpace,
		  static_cast<uint32_t>(bufferBytes / 4u),
		  this);
		Require(this->socket != nullptr, "usrsctp_socket()");

		usrsctp_set_non_blocking(this->socket, 1);

		const int on     = 1;
		const int buffer = static_cast<int>(bufferBytes);

		Require(usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)) == 0, "SO_SNDBUF");
		Require(usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)) == 0, "SO_RCVBUF");
		Require(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on)) == 0, "RECVRCVINFO");
		// Small messages leave at once instead of being held back to be bundled.
		Require(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on)) == 0, "NODELAY");

		struct sctp_event event{};

		// The socket is one-to-many and has no association yet, so the subscription covers
		// whichever one comes. Without this event OnReceive() would not learn that the association
		// is up, and WaitUp() would time out.
		event.se_assoc_id = SCTP_ALL_ASSOC;
		event.se_type     = SCTP_ASSOC_CHANGE;
		event.se_on       = 1;

		Require(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event)) == 0, "SCTP_EVENT");

		// The peer's stream resets (a data channel closed) are performed by
		// usrsctp itself once they are enabled, as a browser's data channels
		// enable them; without that usrsctp denies every one. This end keeps
		// no state per stream: the event only counts them.
		event.se_type = SCTP_STREAM_RESET_EVENT;

		Require(
		  usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event)) == 0,
		  "SCTP_EVENT (stream reset)");

		struct sctp_assoc_value reset{};

		// Becomes the default that the association inherits when the peer sets it up later.
		reset.assoc_id    = SCTP_FUTURE_ASSOC;
		reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;

		Require(
		  usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset)) == 0,
		  "SCTP_ENABLE_STREAM_RESET");

		struct sctp_initmsg initmsg{};

		// Limits both directions to 16 streams, so the ids usable in Send() are at most 0 to 15.
		initmsg.sinit_num_ostreams  = 16;
		initmsg.sinit_max_instreams = 16;

		Require(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_INITMSG, &initmsg, sizeof(initmsg)) == 0, "INITMSG");

		struct sockaddr_conn address{};

		address.sconn_family = AF_CONN;
		address.sconn_port   = htons(SctpPort);
		address.sconn_addr   = this->token;

		Require(
		  usrsctp_bind(this->socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0,
		  "usrsctp_bind()");
		Require(usrsctp_listen(this->socket, 1) == 0, "usrsctp_listen()");

		// Started last, so that usrsctp gets its first packet only once the socket is listening.
		this->pump = std::thread([this]() { Pump(); });
	}

	UsrsctpUdpEnd::~UsrsctpUdpEnd()
	{
		// The pump goes first, so no packet enters usrsctp during the teardown. It notices the
		// flag within one poll timeout, about 20 ms when idle.
		this->stopping.store(true);
		this->pump.join();

		{
			const std::lock_guard<std::mutex> lock(EndsMutex());

			// Erased before usrsctp_close(), so packets sent on closing are dropped. The lock must
			// be released by then, since OnOutput() takes the same non-recursive mutex.
			Ends().erase(this->token);
		}

		usrsctp_close(this->socket);
		usrsctp_deregister_address(this->token);
		close(this->udpFd);
	}

	bool UsrsctpUdpEnd::WaitUp(uint64_t timeoutMs)
	{
		std::unique_lock<std::mutex> lock(this->mutex);

		// The predicate is checked before waiting, so an association that is already up returns
		// true at once.
		return this->changed.wait_for(
		  lock, std::chrono::milliseconds(timeoutMs), [this]() { return this->up.load(); });
	}

	bool UsrsctpUdpEnd::Send(uint16_t streamId, uint32_t ppid, const std::vector<uint8_t>& payload, uint64_t timeoutMs)
	{
		const uint64_t deadline = NowMs() + timeoutMs;
		struct sctp_sndinfo info{};

		info.snd_sid      = streamId;
		info.snd_ppid     = htonl(ppid);
		// Read once per call, so the association must be up beforehand; OnReceive() stores the id
		// before it sets `up`.
		info.snd_assoc_id = this->assocId.load();

		while (true)
		{
			const ssize_t sent = usrsctp_sendv(
			  this->socket, payload.data(), payload.size(), nullptr, 0, &info, sizeof(info), SCTP_SENDV_SNDINFO, 0);

			if (sent == static_cast<ssize_t>(payload.size()))
			{
				return true;
			}

			// Only a full buffer is worth a retry; another error ends the call at once. The
			// deadline is checked after the attempt, so a timeout of 0 still tries once.
			if (sent >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN) || NowMs() >= deadline)
			{
				return false;
			}

			// Woken by the send-space hook; the short bound only covers a wake-up
			// that came between the refused send and this wait.
			std::unique_lock<std::mutex> lock(this->mutex);

			this->changed.wait_for(lock, std::chrono::milliseconds(1));
		}
	}

	bool UsrsctpUdpEnd::WaitReceivedBytes(uint64_t bytes, uint64_t timeoutMs)
	{
		std::unique_lock<std::mutex> lock(this->mutex);

		// The total counts from construction, so to wait for another 1000 bytes after 5000 a
		// caller passes 6000.
		return this->changed.wait_for(
		  lock, std::chrono::milliseconds(timeoutMs), [this, bytes]() { return this->receivedBytes.load() >= bytes; });
	}

	uint64_t UsrsctpUdpEnd::IncomingStreamResets() const
	{
		const std::lock_guard<std::mutex> lock(this->resetsMutex);

		return this->incomingStreamResets;
	}

	uint64_t UsrsctpUdpEnd::IncomingStreamResetsOf(uint16_t streamId) const
	{
		const std::lock_guard<std::mutex> lock(this->resetsMutex);
		const auto it = this->incomingResetsByStream.find(streamId);

		// After two resets naming stream 3 and one naming none, stream 3 gives 1 + 2 = 3 and
		// stream 5 gives 1, while IncomingStreamResets() gives 3. find() keeps a query from adding
		// an entry.
		return this->incomingAllStreamsResets + (it != this->incomingResetsByStream.end() ? it->second : 0u);
	}

	void UsrsctpUdpEnd::Output(const void* buffer, size_t length) const
	{
		const uint16_t port = this->remoteUdpPort.load();

		// Until SetRemoteUdpPort() is called there is nowhere to send, and the packet counts as
		// lost.
		if (port == 0u)
		{
			return;
		}

		struct sockaddr_in remote{};

		remote.sin_family      = AF_INET;
		remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		remote.sin_port        = htons(port);

		// A datagram the kernel refuses is a loss, which SCTP repairs.
		sendto(this->udpFd, buffer, length, 0, reinterpret_cast<struct sockaddr*>(&remote), sizeof(remote));
	}

	void UsrsctpUdpEnd::Pump()
	{
		std::vector<uint8_t> buffer(65536u);
		struct pollfd pfd{};

		pfd.fd     = this->udpFd;
		pfd.events = POLLIN;

		while (!this->stopping.load())
		{
			if (poll(&pfd, 1, 20) <= 0)
			{
				continue;
			}

			while (true)
			{
				// MSG_DONTWAIT ends the drain when the socket is empty; a blocking read would keep
				// the thread from seeing `stopping`.
				const ssize_t len = recv(this->udpFd, buffer.data(), buffer.size(), MSG_DONTWAIT);

				if (len <= 0)
				{
					break;
				}

				// usrsctp takes the token as the address of both sides, which is why its replies
				// reach OnOutput() with the same token.
				usrsctp_conninput(this->token, buffer.data(), static_cast<size_t>(len), 0);
			}
		}
	}

	void UsrsctpUdpEnd::Signal()
	{
		// Taking the lock orders the change before a waiter's check.
		const std::lock_guard<std::mutex> lock(this->mutex);

		this->changed.notify_all();
	}

	int UsrsctpUdpEnd::OnReceive(
	  struct socket* /*sock*/,
	  union sctp_sockstore /*addr*/,
	  void* data,
	  size_t length,
	  struct sctp_rcvinfo rcv,
	  int flags,
	  void* ulpInfo)
	{
		auto* self = static_cast<UsrsctpUdpEnd*>(ulpInfo);

		if (!data)
		{
			return 1;
		}

		if (flags & MSG_NOTIFICATION)
		{
			const auto* notification = static_cast<const union sctp_notification*>(data);

			if (
			  notification->sn_header.sn_type == SCTP_ASSOC_CHANGE &&
			  notification->sn_assoc_change.sac_state == SCTP_COMM_UP)
			{
				// Stored before `up`, so a thread that sees `up` set also sees the id.
				self->assocId.store(notification->sn_assoc_change.sac_assoc_id);
				self->up.store(true);
				self->Signal();
			}
			else if (notification->sn_header.sn_type == SCTP_STREAM_RESET_EVENT)
			{
				const auto& event = notification->sn_strreset_event;
				constexpr uint16_t NotDone{ SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED };

				// Counts only resets of the peer's outgoing streams that were carried out; a
				// denied or failed one is skipped.
				if ((event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) && !(event.strreset_flags & NotDone))
				{
					// The stream list follows the fixed part, so 6 bytes beyond sizeof(event) mean
					// three 16-bit ids. The comparison comes first because the unsigned
					// subtraction would wrap on a shorter length.
					const size_t streams =
					  event.strreset_length > sizeof(event)
					    ? (event.strreset_length - sizeof(event)) / sizeof(event.strreset_stream_list[0])
					    : 0u;
					const std::lock_guard<std::mutex> lock(self->resetsMutex);

					if (streams == 0u)
					{
						++self->incomingAllStreamsResets;
						++self->incomingStreamResets;
					}

					for (size_t i{ 0u }; i < streams; ++i)
					{
						++self->incomingResetsByStream[event.strreset_stream_list[i]];
						++self->incomingStreamResets;
					}
				}
			}
		}
		else
		{
			(void)rcv;

			// A large message may arrive in pieces, and only the last carries MSG_EOR. Pieces of
			// 1000 and 500 bytes add 1500 to receivedBytes and 1 to receivedMessages, both at the
			// end.
			self->partialBytes += length;

			if (flags & MSG_EOR)
			{
				self->receivedBytes.fetch_add(self->partialBytes);
				self->receivedMessages.fetch_add(1u);
				self->partialBytes = 0u;
				self->Signal();
			}
		}

		// usrsctp passes ownership of the buffer to this callback, for notifications as well as
		// for messages.
		std::free(data);

		return 1;
	}

	// Only wakes the waiter: Send() retries by itself and so needs no figure for the free space.
	int UsrsctpUdpEnd::OnSendSpace(struct socket* /*sock*/, uint32_t /*freeSpace*/, void* ulpInfo)
	{
		static_cast<UsrsctpUdpEnd*>(ulpInfo)->Signal();

		return 0;
	}
} // namespace peers
