// Represents one network path, either a UDP socket with a remote address or a TCP connection, and
// compares, hashes, uses and describes it. The constructors fill the tuple and its key together;
// for UDP both start out pointing at the caller's address, and StoreRemoteAddress() moves both
// onto a copy inside the tuple. Copying a tuple has to keep that self-reference right, so both
// copy operations end in PointAtOwnStorageIfStored(). Sending, closing and address lookups branch
// on the protocol, because the constructors set only the pointer that belongs to it.
#define SV_CLASS "RTC::TransportTuple"

#include "RTC/TransportTuple.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include "Utils/Hash.hpp"
#include <cstring>

namespace RTC
{
	/* Key. */

	bool TransportTuple::TupleKey::operator==(const TupleKey& other) const
	{
		// Settled first because the remote address counts for UDP alone; a TCP key holds null
		// there.
		if (this->protocol != other.protocol)
		{
			return false;
		}

		if (this->protocol == Protocol::UDP)
		{
			if (!Utils::Hash::IpAddressesEqual(this->remoteAddress, other.remoteAddress))
			{
				return false;
			}

			if (Utils::Hash::GetStoredPort(this->remoteAddress) != Utils::Hash::GetStoredPort(other.remoteAddress))
			{
				return false;
			}
		}

		// For TCP this pointer is the whole identity. For UDP it keeps apart two local sockets
		// that talk to the same remote address.
		return this->socketOrConnection == other.socketOrConnection;
	}

	bool TransportTuple::TupleKey::IsValid() const
	{
		if (this->protocol != Protocol::UDP)
		{
			return true;
		}

		// The null test has to come before the family is read through the pointer.
		return this->remoteAddress &&
		       (this->remoteAddress->sa_family == AF_INET || this->remoteAddress->sa_family == AF_INET6);
	}

	// Must mix in nothing that operator== ignores, or equal keys could land in different buckets
	// and lookups would miss them.
	size_t TransportTuple::TupleKeyHash::operator()(const TupleKey& key) const
	{
		uint64_t seed{ 0u };

		Utils::Hash::Combine(seed, uint64_t{ static_cast<uint8_t>(key.protocol) });
		Utils::Hash::Combine(seed, reinterpret_cast<uintptr_t>(key.socketOrConnection));

		if (key.protocol == Protocol::UDP)
		{
			// Hashes what the pointer leads to, not the pointer itself. TCP keys skip this because
			// their pointer is null.
			Utils::Hash::CombineIpAddress(seed, key.remoteAddress);
			Utils::Hash::Combine(seed, uint64_t{ Utils::Hash::GetStoredPort(key.remoteAddress) });
		}

		return static_cast<size_t>(seed);
	}

	/* Class methods. */

	TransportTuple::Protocol TransportTuple::ProtocolFromFbs(FBS::Transport::Protocol protocol)
	{
		// A two-way choice: any value other than UDP comes out as TCP.
		return protocol == FBS::Transport::Protocol::UDP ? Protocol::UDP : Protocol::TCP;
	}

	FBS::Transport::Protocol TransportTuple::ProtocolToFbs(Protocol protocol)
	{
		return protocol == Protocol::UDP ? FBS::Transport::Protocol::UDP : FBS::Transport::Protocol::TCP;
	}

	/* Instance methods. */

	TransportTuple::TransportTuple(RTC::UdpSocket* udpSocket, const struct sockaddr* udpRemoteAddr)
	  : socket(udpSocket),
	    remoteAddress(udpRemoteAddr),
	    protocol(Protocol::UDP),
	    key{ Protocol::UDP, udpSocket, udpRemoteAddr }
	{
	}

	TransportTuple::TransportTuple(RTC::TcpConnection* tcpConnection)
	  : connection(tcpConnection), protocol(Protocol::TCP), key{ Protocol::TCP, tcpConnection, nullptr }
	{
	}

	TransportTuple::TransportTuple(const TransportTuple& tuple)
	  : socket(tuple.socket),
	    remoteAddress(tuple.remoteAddress),
	    connection(tuple.connection),
	    announcedAddress(tuple.announcedAddress),
	    remoteAddressStorage(tuple.remoteAddressStorage),
	    protocol(tuple.protocol),
	    key(tuple.key)
	{
		// The member-wise copy above can leave remoteAddress and the key pointing into the
		// source's storage; this redirects them.
		PointAtOwnStorageIfStored(tuple);
	}

	TransportTuple& TransportTuple::operator=(const TransportTuple& tuple)
	{
		if (this == std::addressof(tuple))
		{
			return *this;
		}

		this->socket               = tuple.socket;
		this->remoteAddress        = tuple.remoteAddress;
		this->connection           = tuple.connection;
		this->announcedAddress     = tuple.announcedAddress;
		this->remoteAddressStorage = tuple.remoteAddressStorage;
		this->protocol             = tuple.protocol;
		this->key                  = tuple.key;

		// Has to follow the assignments: it reads the new protocol, and copying the key later
		// would bring back the source's pointer.
		PointAtOwnStorageIfStored(tuple);

		return *this;
	}

	void TransportTuple::PointAtOwnStorageIfStored(const TransportTuple& tuple)
	{
		// A transient remote address is shared as it is; one stored inside the
		// source tuple would dangle once the source goes (a list or vector of
		// stored tuples copies and destroys them freely).
		const auto* sourceStorage = reinterpret_cast<const struct sockaddr*>(&tuple.remoteAddressStorage);

		if (this->protocol == Protocol::UDP && tuple.remoteAddress == sourceStorage)
		{
			this->remoteAddress     = reinterpret_cast<const struct sockaddr*>(&this->remoteAddressStorage);
			// The key holds its own copy of the pointer, so both must move together, or hashing
			// would read the source's storage.
			this->key.remoteAddress = this->remoteAddress;
		}
	}

	// Keys copied out before this call keep the old pointer, so a key meant to last must be taken
	// afterwards.
	void TransportTuple::StoreRemoteAddress()
	{
		if (this->protocol == Protocol::TCP)
		{
			this->key = TupleKey{ Protocol::TCP, this->connection, nullptr };

			return;
		}

		auto* storage = reinterpret_cast<struct sockaddr*>(&this->remoteAddressStorage);

		// Already stored: nothing to copy (and copying onto itself is not
		// allowed).
		if (this->remoteAddress != storage)
		{
			struct sockaddr_storage copy{};

			// The size copied follows the family, because the source may be only as large as its
			// own address type; reading a whole sockaddr_storage could run past its end. An
			// unknown family leaves family 0 in the copy, so the key stays invalid.
			switch (this->remoteAddress->sa_family)
			{
				case AF_INET:
				{
					std::memcpy(&copy, this->remoteAddress, sizeof(struct sockaddr_in));

					break;
				}

				case AF_INET6:
				{
					std::memcpy(&copy, this->remoteAddress, sizeof(struct sockaddr_in6));

					break;
				}

				// Any other family leaves the storage all zero.
				default:;
			}

			this->remoteAddressStorage = copy;
		}

		// Switched only after the copy, since until then this pointer is the sole way to the
		// source address.
		this->remoteAddress = storage;
		this->key           = TupleKey{ Protocol::UDP, this->socket, storage };
	}

	const struct sockaddr* TransportTuple::GetLocalAddress() const
	{
		return this->protocol == Protocol::UDP ? this->socket->GetLocalAddress()
		                                       : this->connection->GetLocalAddress();
	}

	const struct sockaddr* TransportTuple::GetRemoteAddress() const
	{
		// A TCP tuple's own remoteAddress stays null, so the peer address comes from the
		// connection.
		return this->protocol == Protocol::UDP ? this->remoteAddress : this->connection->GetPeerAddress();
	}

	bool TransportTuple::Compare(const TransportTuple* tuple) const
	{
		// The key always holds this tuple's socket or connection and remote
		// address, so its equality is the tuple's.
		return this->key == tuple->key;
	}

	void TransportTuple::Send(
	  const uint8_t* data, size_t len, const std::function<void(bool sent)>* cb) const
	{
		if (this->protocol == Protocol::UDP)
		{
			this->socket->Send(data, len, this->remoteAddress, cb);
		}
		else
		{
			this->connection->Send(data, len, cb);
		}
	}

	void TransportTuple::CloseTcpConnection()
	{
		// A UDP tuple has a null connection, so execution must not reach the call below.
		if (this->protocol == Protocol::UDP)
		{
			SV_ABORT("cannot delete a UDP socket");
		}

		this->connection->TriggerClose();
	}

	void TransportTuple::GetAddressInfo(
	  std::string& localIp, uint16_t& localPort, std::string& remoteIp, uint16_t& remotePort) const
	{
		// Filled in because the helper asks for it, then dropped.
		int family;

		Utils::IP::GetAddressInfo(GetLocalAddress(), family, localIp, localPort);
		Utils::IP::GetAddressInfo(GetRemoteAddress(), family, remoteIp, remotePort);
	}

	void TransportTuple::Dump(int indentation) const
	{
		std::string localIp;
		uint16_t localPort;
		std::string remoteIp;
		uint16_t remotePort;

		GetAddressInfo(localIp, localPort, remoteIp, remotePort);

		// The width applies to an empty string, so it prints only padding: indentation 2 gives
		// four spaces.
		SV_DUMP("%*s<TransportTuple>", indentation * 2, "");
		SV_DUMP("%*s  localIp: %s", indentation * 2, "", localIp.c_str());
		SV_DUMP("%*s  localPort: %u", indentation * 2, "", unsigned{ localPort });
		SV_DUMP("%*s  remoteIp: %s", indentation * 2, "", remoteIp.c_str());
		SV_DUMP("%*s  remotePort: %u", indentation * 2, "", unsigned{ remotePort });

		switch (this->protocol)
		{
			case Protocol::UDP:
			{
				SV_DUMP("%*s  protocol: udp", indentation * 2, "");

				break;
			}

			case Protocol::TCP:
			{
				SV_DUMP("%*s  protocol: tcp", indentation * 2, "");

				break;
			}
		}

		SV_DUMP("%*s</TransportTuple>", indentation * 2, "");
	}

	flatbuffers::Offset<FBS::Transport::Tuple> TransportTuple::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		std::string localIp;
		uint16_t localPort;
		std::string remoteIp;
		uint16_t remotePort;

		GetAddressInfo(localIp, localPort, remoteIp, remotePort);

		// The announced address replaces the local IP only; the port is still the bound one. The
		// strings are copied into the builder, so the locals may go out of scope.
		return FBS::Transport::CreateTupleDirect(
		  builder,
		  this->announcedAddress.empty() ? localIp.c_str() : this->announcedAddress.c_str(),
		  localPort,
		  remoteIp.c_str(),
		  remotePort,
		  ProtocolToFbs(this->protocol));
	}
} // namespace RTC
