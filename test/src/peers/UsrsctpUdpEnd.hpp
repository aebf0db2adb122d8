#ifndef SV_TEST_PEERS_USRSCTP_UDP_END_HPP
#define SV_TEST_PEERS_USRSCTP_UDP_END_HPP

// An SCTP end played by usrsctp (a black box, through its public API) for a
// worker's plain transport: usrsctp runs in memory (AF_CONN), and its packets
// travel as UDP datagrams between a socket of this end on 127.0.0.1 (port the
// kernel picks) and the transport's port. The end listens on SCTP port 5000
// (the worker initiates) and takes one association.
//
// usrsctp is initialised once per process, with its own timer thread; each
// end has a thread that hands received datagrams to usrsctp. Messages are
// counted as they arrive (in usrsctp's threads); a sender sends from the
// caller's thread and waits (bounded) for room in its send buffer. The
// peer's stream resets are accepted (as a browser's data channels accept
// them) and performed by usrsctp; the end counts them per stream.
//
// usrsctp's state is process-wide: this helper must not share a process with
// the in-memory association checks against usrsctp (they run it without
// threads on a simulated clock). The benchmarks that use it are hidden and
// run alone.

#include <usrsctp.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace peers
{
	class UsrsctpUdpEnd
	{
	public:
		// `bufferBytes`: the SCTP socket's send and receive buffers.
		explicit UsrsctpUdpEnd(size_t bufferBytes = 1024u * 1024u);
		~UsrsctpUdpEnd();

		UsrsctpUdpEnd(const UsrsctpUdpEnd&)            = delete;
		UsrsctpUdpEnd& operator=(const UsrsctpUdpEnd&) = delete;

	public:
		// Local UDP port (127.0.0.1) the worker's transport must send to.
		uint16_t UdpPort() const
		{
			return this->udpPort;
		}
		// Where this end sends its datagrams; set before the worker initiates.
		void SetRemoteUdpPort(uint16_t port)
		{
			this->remoteUdpPort.store(port);
		}
		// Waits (bounded) until the association is up.
		bool WaitUp(uint64_t timeoutMs);
		// Sends one message (ordered, reliable), waiting while the send buffer
		// is full. False when it could not be queued within `timeoutMs`.
		bool Send(uint16_t streamId, uint32_t ppid, const std::vector<uint8_t>& payload, uint64_t timeoutMs);
		// Waits (bounded) until `bytes` of payload in whole messages arrived.
		bool WaitReceivedBytes(uint64_t bytes, uint64_t timeoutMs);
		uint64_t ReceivedBytes() const
		{
			return this->receivedBytes.load();
		}
		uint64_t ReceivedMessages() const
		{
			return this->receivedMessages.load();
		}
		// Incoming streams usrsctp reset at the peer's request (an Outgoing
		// SSN Reset Request it performed), counted per stream named; a
		// request naming no stream resets them all and counts for each.
		uint64_t IncomingStreamResets() const;
		uint64_t IncomingStreamResetsOf(uint16_t streamId) const;

	private:
		static int OnReceive(
		  struct socket* sock,
		  union sctp_sockstore addr,
		  void* data,
		  size_t length,
		  struct sctp_rcvinfo rcv,
		  int flags,
		  void* ulpInfo);
		static int OnSendSpace(struct socket* sock, uint32_t freeSpace, void* ulpInfo);
		void Pump();
		void Signal();

	public:
		// Called by usrsctp's output hook for this end's address.
		void Output(const void* buffer, size_t length) const;

	private:
		void* token{ nullptr };
		int udpFd{ -1 };
		uint16_t udpPort{ 0u };
		std::atomic<uint16_t> remoteUdpPort{ 0u };
		struct socket* socket{ nullptr };
		std::atomic<uint32_t> assocId{ 0u };
		std::atomic<bool> up{ false };
		std::atomic<bool> stopping{ false };
		std::atomic<uint64_t> receivedBytes{ 0u };
		std::atomic<uint64_t> receivedMessages{ 0u };
		uint64_t partialBytes{ 0u };
		mutable std::mutex resetsMutex;
		uint64_t incomingStreamResets{ 0u };
		uint64_t incomingAllStreamsResets{ 0u };
		std::map<uint16_t, uint64_t> incomingResetsByStream;
		std::mutex mutex;
		std::condition_variable changed;
		std::thread pump;
	};
} // namespace peers

#endif
