// Fuzz target: the ICE-lite server of one WebRTC transport fed what remote
// peers send on twelve paths (IPv4 and IPv6 ports, more than the server
// keeps), interleaved with what the transport and the clock do to it. The
// input is a list of records, each an operation byte (low three bits: what;
// the other five: which path, modulo their number) and its bytes:
//
//   0: a raw datagram (2-byte length, bytes), handed in when it parses as STUN;
//   1: a Binding request built from fields (flags, nomination, priority,
//      ICE-CONTROLLED) and protected with the current, the previous or a
//      wrong password, or with an odd USERNAME, so that the fuzzer reaches
//      the authenticated paths;
//   2: the consent timer expires;
//   3: ICE restart with new credentials;
//   4: the path goes away (its connection closed);
//   5: media arrived on the path (MayForceSelectedTuple);
//   6: a Binding indication or response on the path, protected;
//   7: Dump().
//
// After each record the server must be coherent: a selected path is one of
// its valid paths, and the state says connected or completed exactly when one
// is selected.

#include "RTC/ICE/IceServer.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/PortManager.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "fuzzCommon.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/NullSocketListener.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using IceServer  = RTC::ICE::IceServer;
	using StunPacket = RTC::ICE::StunPacket;

	class Listener : public IceServer::Listener
	{
	public:
		void OnIceServerSendStunPacket(
		  const IceServer* /*iceServer*/, const StunPacket* packet, RTC::TransportTuple* /*tuple*/) override
		{
			// What the server sends must itself be a valid message.
			std::vector<uint8_t> bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
			std::unique_ptr<StunPacket> parsed(StunPacket::Parse(bytes.data(), bytes.size()));

			if (!parsed)
			{
				std::abort();
			}
		}
		void OnIceServerLocalUsernameFragmentAdded(
		  const IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
		{
		}
		void OnIceServerLocalUsernameFragmentRemoved(
		  const IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
		{
		}
		void OnIceServerTupleAdded(const IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/) override
		{
			++this->tuples;
		}
		void OnIceServerTupleRemoved(const IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/) override
		{
			if (this->tuples == 0u)
			{
				std::abort();
			}

			--this->tuples;
		}
		void OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) override
		{
			if (iceServer->GetSelectedTuple() != tuple)
			{
				std::abort();
			}
		}
		void OnIceServerConnected(const IceServer* /*iceServer*/) override
		{
		}
		void OnIceServerCompleted(const IceServer* /*iceServer*/) override
		{
		}
		void OnIceServerDisconnected(const IceServer* /*iceServer*/) override
		{
		}

	public:
		size_t tuples{ 0u };
	};

	// One real socket on 127.0.0.1 (a free port of 23900-23999), never read
	// from: the paths' Dump() shows its local address.
	RTC::UdpSocket* Socket()
	{
		static mocks::NullSocketListener listener;
		static std::string ip{ "127.0.0.1" };
		static RTC::PortManager::PortRangeKey key;
		static auto* socket =
		  new RTC::UdpSocket(&listener, ip, 23900, 23999, RTC::Transport::SocketFlags{}, key);

		return socket;
	}

	const std::string UsernameFragment{ "fuzzufrag" };
	const std::string Password{ "fuzzpassword-0123456789" };
	const std::string RemoteUsernameFragment{ "rmte" };

	std::string Credential(const std::string& base, unsigned generation)
	{
		return generation == 0u ? base : base + std::to_string(generation);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	uint64_t nowMs{ 1000000u };
	mocks::MockShared shared([&nowMs] { return nowMs; });
	Listener listener;

	// More paths than the server keeps, so that it has to drop some.
	constexpr size_t PathPairs{ (IceServer::MaxTuples + 2u) / 2u + 1u };
	struct sockaddr_in v4[PathPairs]{};
	struct sockaddr_in6 v6[PathPairs]{};
	std::vector<RTC::TransportTuple> tuples;

	for (size_t i = 0; i < PathPairs; ++i)
	{
		v4[i].sin_family      = AF_INET;
		v4[i].sin_port        = htons(static_cast<uint16_t>(40000 + i));
		v4[i].sin_addr.s_addr = htonl(0x7F000001);
		v6[i].sin6_family     = AF_INET6;
		v6[i].sin6_port       = htons(static_cast<uint16_t>(40000 + i));
		v6[i].sin6_addr       = in6addr_loopback;
	}

	tuples.reserve(2u * PathPairs);

	for (size_t i = 0; i < PathPairs; ++i)
	{
		tuples.emplace_back(
		  Socket(), reinterpret_cast<const struct sockaddr*>(&v4[i]));
		tuples.emplace_back(
		  Socket(), reinterpret_cast<const struct sockaddr*>(&v6[i]));
	}

	fuzzCommon::Reader reader{ data, size };
	const uint8_t consent = reader.U8();
	unsigned generation{ 0u };
	auto server = std::make_unique<IceServer>(&listener, &shared, UsernameFragment, Password, consent % 64u);

	while (!reader.Empty())
	{
		const uint8_t op            = reader.U8();
		RTC::TransportTuple* tuple = &tuples[(op >> 3) % tuples.size()];

		switch (op & 0x7u)
		{
			case 0:
			{
				const auto bytes = reader.Bytes(reader.U16());

				std::unique_ptr<StunPacket> packet(StunPacket::Parse(bytes.data(), bytes.size()));

				if (packet)
				{
					server->ProcessStunPacket(packet.get(), tuple);
				}

				break;
			}

			case 1:
			case 6:
			{
				const uint8_t flags      = reader.U8();
				const uint32_t nomination = reader.U32();
				uint8_t buffer[1024];
				StunPacket::Class klass{ StunPacket::Class::REQUEST };

				if ((op & 0x7u) == 6u)
				{
					klass = (flags & 0x80u) ? StunPacket::Class::INDICATION
					                        : ((flags & 0x40u) ? StunPacket::Class::SUCCESS_RESPONSE
					                                           : StunPacket::Class::ERROR_RESPONSE);
				}

				// Method 1 (Binding) mostly; another one now and then.
				const auto method = static_cast<StunPacket::Method>((flags & 0x20u) ? (flags & 0x0Fu) : 1u);
				std::unique_ptr<StunPacket> built(StunPacket::Factory(buffer, sizeof(buffer), klass, method));
				// Current, previous, or a wrong set of credentials.
				const unsigned which = (flags >> 2) & 0x3u;
				const unsigned gen   = which == 1u && generation > 0u ? generation - 1u : generation;
				std::string username = Credential(UsernameFragment, gen) + ":" + RemoteUsernameFragment;
				std::string password = Credential(Password, gen);

				if (which == 2u)
				{
					password += "x";
				}
				else if (which == 3u)
				{
					// Right password, odd USERNAME: another fragment, no colon,
					// empty halves, a long one.
					const std::string variants[] = { "other:" + RemoteUsernameFragment,
						                               Credential(UsernameFragment, gen),
						                               ":" + RemoteUsernameFragment,
						                               Credential(UsernameFragment, gen) + ":",
						                               Credential(UsernameFragment, gen) + ":" + std::string(300, 'r'),
						                               ":" };

					username = variants[(nomination >> 8) % std::size(variants)];
				}

				if (!(flags & 0x10u))
				{
					built->AddUsername(username);
				}

				if (flags & 0x01u)
				{
					built->AddPriority(0x6e0001ff);
				}

				if (flags & 0x02u)
				{
					built->AddUseCandidate();
				}

				if (nomination & 0x80000000u)
				{
					built->AddNomination(nomination & 0xFFu);
				}

				if (nomination & 0x40000000u)
				{
					built->AddIceControlled(nomination);
				}
				else if (nomination & 0x20000000u)
				{
					built->AddIceControlling(nomination);
				}

				built->Protect(password);

				std::vector<uint8_t> bytes(buffer, buffer + built->GetLength());
				std::unique_ptr<StunPacket> packet(StunPacket::Parse(bytes.data(), bytes.size()));

				if (packet)
				{
					server->ProcessStunPacket(packet.get(), tuple);
				}

				break;
			}

			case 2:
			{
				nowMs += server->GetConsentTimeoutMs();
				shared.FireTimers(server->GetConsentTimeoutMs());

				break;
			}

			case 3:
			{
				++generation;
				server->RestartIce(Credential(UsernameFragment, generation), Credential(Password, generation));

				break;
			}

			case 4:
			{
				server->RemoveTuple(tuple);

				break;
			}

			case 5:
			{
				server->MayForceSelectedTuple(tuple);

				break;
			}

			case 7:
			{
				server->Dump();

				break;
			}

			default:;
		}

		auto* selected = server->GetSelectedTuple();
		const auto state = server->GetState();
		const bool up    = state == IceServer::IceState::CONNECTED || state == IceServer::IceState::COMPLETED;

		if ((selected != nullptr) != up)
		{
			std::abort();
		}

		if (selected && !server->IsValidTuple(selected))
		{
			std::abort();
		}

		if (listener.tuples > IceServer::MaxTuples)
		{
			std::abort();
		}
	}

	server.reset();

	// Every path added was withdrawn.
	if (listener.tuples != 0u)
	{
		std::abort();
	}

	return 0;
}
