#ifndef SV_RTC_TCP_CONNECTION_HPP
#define SV_RTC_TCP_CONNECTION_HPP

#include "handles/TcpConnectionHandle.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	constexpr size_t ReadBufferSize{ 65536 };

	// Every TCP frame received on the thread is copied here before it is handed
	// on; a receiver must be done with its bytes when its callback returns.
	extern thread_local uint8_t ReadBuffer[ReadBufferSize];

	// One accepted TCP connection carrying RFC 4571 frames: each packet is
	// preceded by its length as a 16-bit big-endian number, both ways.
	class TcpConnection : public ::TcpConnectionHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `data` lies in RTC::ReadBuffer (`bufferLen` usable bytes) and may be
			// rewritten in place; the listener may close the connection.
			virtual void OnTcpConnectionPacketReceived(
			  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) = 0;
		};

	public:
		// Longest payload a frame can announce.
		static constexpr size_t MaxFrameLength{ 65535 };

	public:
		TcpConnection(Listener* listener, size_t bufferSize);
		~TcpConnection() override;

	public:
		// Writes one frame (header and payload in one write). A payload longer
		// than MaxFrameLength cannot be framed: it is refused with an error line
		// and `cb`, when given, is called with false.
		void Send(const uint8_t* data, size_t len, ::TcpConnectionHandle::onSendCallback* cb);

		/* Pure virtual methods inherited from ::TcpConnectionHandle. */
	public:
		void UserOnTcpConnectionRead() override;

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
		// Offset in the receive buffer of the first byte not yet consumed.
		size_t frameStart{ 0u };
		// Set while frames are being delivered: the destructor raises the flag
		// it points to, so that the read loop knows a listener deleted this.
		bool* destroyedFlag{ nullptr };
	};
} // namespace RTC

#endif
