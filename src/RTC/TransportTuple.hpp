#ifndef SV_RTC_TRANSPORT_TUPLE_HPP
#define SV_RTC_TRANSPORT_TUPLE_HPP

#include "FBS/transport_generated.h"
#include "RTC/TcpConnection.hpp"
#include "RTC/UdpSocket.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace RTC
{
	// One network path to a remote endpoint: a local UDP socket with one remote
	// address, or one accepted TCP connection. A tuple never owns its socket or
	// connection.
	//
	// A tuple built for a received packet points at the remote address the
	// socket layer passed in, valid during that callback only. A component that
	// keeps a tuple copies it and calls StoreRemoteAddress() on the copy at
	// once.
	class TransportTuple
	{
	public:
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

		// Hashable identity of a tuple. It points at the remote address, so a
		// key taken from a transient tuple is valid during the packet callback
		// only, and one taken from a stored tuple as long as that tuple lives.
		struct TupleKey
		{
			// UDP: same socket, and remote addresses of the same family (AF_INET
			// or AF_INET6) with equal port and address. TCP: same connection. A
			// UDP key of any other family equals nothing, not even itself.
			bool operator==(const TupleKey& other) const;
			// False for a UDP key whose remote family is neither AF_INET nor
			// AF_INET6: such a key can never be found or erased again, so a map
			// must refuse it.
			bool IsValid() const;

			Protocol protocol{ Protocol::UDP };
			const void* socketOrConnection{ nullptr };
			const struct sockaddr* remoteAddress{ nullptr };
		};

		// Goes by the address contents, never by where an address is stored:
		// the key of a stored tuple and the transient key of the same path hash
		// alike.
		struct TupleKeyHash
		{
			size_t operator()(const TupleKey& key) const;
		};

	public:
		static Protocol ProtocolFromFbs(FBS::Transport::Protocol protocol);
		static FBS::Transport::Protocol ProtocolToFbs(Protocol protocol);

	public:
		TransportTuple(RTC::UdpSocket* udpSocket, const struct sockaddr* udpRemoteAddr);
		explicit TransportTuple(RTC::TcpConnection* tcpConnection);
		// Copies every field. A copy of a stored tuple points at its own copy
		// of the remote address, not at the original's.
		TransportTuple(const TransportTuple& tuple);
		TransportTuple& operator=(const TransportTuple& tuple);

	public:
		void Dump(int indentation = 0) const;
		flatbuffers::Offset<FBS::Transport::Tuple> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Copies the remote address of a UDP tuple into the tuple and points the
		// tuple and its key at that copy.
		void StoreRemoteAddress();
		void SetAnnouncedAddress(const std::string& announcedAddress)
		{
			this->announcedAddress = announcedAddress;
		}
		const TupleKey& GetTupleKey() const
		{
			return this->key;
		}
		Protocol GetProtocol() const
		{
			return this->protocol;
		}
		const struct sockaddr* GetLocalAddress() const;
		const struct sockaddr* GetRemoteAddress() const;
		bool Compare(const TransportTuple* tuple) const;
		// `cb`, when given, is owned by the socket layer from here on, which
		// calls it once with the outcome and deletes it.
		void Send(
		  const uint8_t* data, size_t len, const std::function<void(bool sent)>* cb = nullptr) const;
		// TCP only: closes the connection, which ends in its server telling its
		// listener. Fatal on a UDP tuple.
		void CloseTcpConnection();

	private:
		void PointAtOwnStorageIfStored(const TransportTuple& tuple);
		void GetAddressInfo(
		  std::string& localIp, uint16_t& localPort, std::string& remoteIp, uint16_t& remotePort) const;

	private:
		// Not owned.
		RTC::UdpSocket* socket{ nullptr };
		const struct sockaddr* remoteAddress{ nullptr };
		RTC::TcpConnection* connection{ nullptr };
		// Told to the endpoint instead of the socket's bound IP when set.
		std::string announcedAddress;
		struct sockaddr_storage remoteAddressStorage{};
		Protocol protocol{ Protocol::UDP };
		TupleKey key;
	};
} // namespace RTC

#endif
