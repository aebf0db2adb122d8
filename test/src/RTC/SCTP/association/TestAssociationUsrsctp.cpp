// The association against usrsctp, an SCTP stack written elsewhere, used as a
// black box through its public API. Both run in this thread with no network
// and no threads of usrsctp's own (AF_CONN sockets, packets handed over by
// callbacks, usrsctp's timers driven by the same simulated clock as ours).

#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <usrsctp.h>
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;

namespace
{
	// Not in the installed header.
	constexpr int SctpInterleavingSupported{ 0x1206 };
	constexpr uint16_t OurPort{ 5000 };
	constexpr uint64_t StepMs{ 10 };
	// usrsctp's delayed SACK time.
	constexpr uint64_t UsrsctpDelayedSackMs{ 20 };

	struct ReceivedMessage
	{
		uint16_t streamId;
		uint32_t ppid;
		bool unordered;
		std::vector<uint8_t> payload;
	};

	class UsrsctpPeer;

	// Live peers by their AF_CONN address token; output for another token
	// (an association of an earlier check still winding down) is dropped.
	std::map<void*, UsrsctpPeer*>& Peers()
	{
		static std::map<void*, UsrsctpPeer*> peers;

		return peers;
	}

	int OnUsrsctpOutput(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/);

	void EnsureUsrsctp()
	{
		static bool initialized{ false };

		if (initialized)
		{
			return;
		}

		initialized = true;

		usrsctp_init_nothreads(0, OnUsrsctpOutput, nullptr);
		usrsctp_disable_crc32c_offload();
		usrsctp_sysctl_set_sctp_ecn_enable(0);
		usrsctp_sysctl_set_sctp_auth_enable(0);
		usrsctp_sysctl_set_sctp_asconf_enable(0);
		usrsctp_sysctl_set_sctp_pr_enable(1);
		usrsctp_sysctl_set_sctp_reconfig_enable(1);
		usrsctp_sysctl_set_sctp_rto_min_default(100);
		usrsctp_sysctl_set_sctp_rto_initial_default(300);
		usrsctp_sysctl_set_sctp_rto_max_default(1000);
		usrsctp_sysctl_set_sctp_init_rto_max_default(1000);
		usrsctp_sysctl_set_sctp_delayed_sack_time_default(UsrsctpDelayedSackMs);
	}

	class UsrsctpPeer
	{
	public:
		explicit UsrsctpPeer(uint16_t port, bool interleaving) : port(port)
		{
			static uintptr_t nextToken{ 0x1000 };

			EnsureUsrsctp();

			// A token never used before: usrsctp only compares it.
			this->token = reinterpret_cast<void*>(nextToken++);

			Peers()[this->token] = this;
			usrsctp_register_address(this->token);

			this->socket = usrsctp_socket(AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, OnReceive, nullptr, 0, this);

			REQUIRE(this->socket);

			usrsctp_set_non_blocking(this->socket, 1);

			const int on = 1;

			REQUIRE(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on)) == 0);
			REQUIRE(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on)) == 0);

			for (const uint16_t type :
			     { SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SHUTDOWN_EVENT, SCTP_SEND_FAILED_EVENT })
			{
				struct sctp_event event{};

				event.se_assoc_id = SCTP_ALL_ASSOC;
				event.se_type     = type;
				event.se_on       = 1;

				REQUIRE(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event)) == 0);
			}

			struct sctp_assoc_value reset{};

			reset.assoc_id    = SCTP_FUTURE_ASSOC;
			reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;

			REQUIRE(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset)) == 0);

			struct sctp_initmsg initmsg{};

			initmsg.sinit_num_ostreams  = 16;
			initmsg.sinit_max_instreams = 16;

			REQUIRE(usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_INITMSG, &initmsg, sizeof(initmsg)) == 0);

			if (interleaving)
			{
				const int level = 2;

				REQUIRE(
				  usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_FRAGMENT_INTERLEAVE, &level, sizeof(level)) == 0);

				struct sctp_assoc_value value{};

				value.assoc_id    = SCTP_FUTURE_ASSOC;
				value.assoc_value = 1;

				REQUIRE(
				  usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SctpInterleavingSupported, &value, sizeof(value)) == 0);
			}

			struct sockaddr_conn local = MakeAddress(this->token, this->port);

			REQUIRE(usrsctp_bind(this->socket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0);
			REQUIRE(usrsctp_listen(this->socket, 1) == 0);
		}

		~UsrsctpPeer()
		{
			Peers().erase(this->token);
			usrsctp_close(this->socket);
			usrsctp_deregister_address(this->token);
		}

		UsrsctpPeer(const UsrsctpPeer&)            = delete;
		UsrsctpPeer& operator=(const UsrsctpPeer&) = delete;

		static struct sockaddr_conn MakeAddress(void* token, uint16_t port)
		{
			struct sockaddr_conn address{};

			address.sconn_family = AF_CONN;
			address.sconn_port   = htons(port);
			address.sconn_addr   = token;

			return address;
		}

		void Connect()
		{
			struct sockaddr_conn remote = MakeAddress(this->token, OurPort);

			const int ret = usrsctp_connect(this->socket, reinterpret_cast<struct sockaddr*>(&remote), sizeof(remote));

			REQUIRE((ret == 0 || errno == EINPROGRESS));
		}

		bool Send(
		  uint16_t streamId,
		  uint32_t ppid,
		  const std::vector<uint8_t>& payload,
		  bool unordered               = false,
		  uint16_t prPolicy            = 0,
		  uint32_t prValue             = 0)
		{
			struct sctp_sendv_spa spa{};

			spa.sendv_flags                = SCTP_SEND_SNDINFO_VALID;
			spa.sendv_sndinfo.snd_sid      = streamId;
			spa.sendv_sndinfo.snd_ppid     = htonl(ppid);
			spa.sendv_sndinfo.snd_flags    = unordered ? SCTP_UNORDERED : 0;
			spa.sendv_sndinfo.snd_assoc_id = this->assocId;

			if (prPolicy != 0)
			{
				spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
				spa.sendv_prinfo.pr_policy = prPolicy;
				spa.sendv_prinfo.pr_value  = prValue;
			}

			struct sockaddr_conn remote = MakeAddress(this->token, OurPort);

			return usrsctp_sendv(
			         this->socket,
			         payload.data(),
			         payload.size(),
			         reinterpret_cast<struct sockaddr*>(&remote),
			         1,
			         &spa,
			         sizeof(spa),
			         SCTP_SENDV_SPA,
			         0) == static_cast<ssize_t>(payload.size());
		}

		void ResetOutgoingStream(uint16_t streamId)
		{
			std::vector<uint8_t> buffer(sizeof(struct sctp_reset_streams) + sizeof(uint16_t));
			auto* reset = reinterpret_cast<struct sctp_reset_streams*>(buffer.data());

			reset->srs_assoc_id        = this->assocId;
			reset->srs_flags           = SCTP_STREAM_RESET_OUTGOING;
			reset->srs_number_streams  = 1;
			reset->srs_stream_list[0]  = streamId;

			REQUIRE(
			  usrsctp_setsockopt(
			    this->socket, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(), static_cast<socklen_t>(buffer.size())) ==
			  0);
		}

		// SHUTDOWN of the association (graceful) or ABORT.
		void End(bool abort)
		{
			struct sctp_sndinfo info{};

			info.snd_flags    = abort ? SCTP_ABORT : SCTP_EOF;
			info.snd_assoc_id = this->assocId;

			struct sockaddr_conn remote = MakeAddress(this->token, OurPort);
			// usrsctp refuses a null buffer even for no data.
			const uint8_t none{ 0 };

			usrsctp_sendv(
			  this->socket,
			  &none,
			  0,
			  reinterpret_cast<struct sockaddr*>(&remote),
			  1,
			  &info,
			  sizeof(info),
			  SCTP_SENDV_SNDINFO,
			  0);
		}

		// usrsctp reads the real clock only to judge whether chunks of its own
		// still unacknowledged are old enough to be sent again: established,
		// with none in flight, it has none to judge.
		bool NeedsRealClock() const
		{
			if (!this->up)
			{
				return true;
			}

			const auto status = Status();

			return !status.has_value() || status->sstat_state != SCTP_ESTABLISHED || status->sstat_unackdata != 0;
		}

		// None once usrsctp has no association on the socket.
		std::optional<struct sctp_status> Status() const
		{
			struct sctp_status status{};
			socklen_t length = sizeof(status);

			status.sstat_assoc_id = this->assocId;

			if (usrsctp_getsockopt(this->socket, IPPROTO_SCTP, SCTP_STATUS, &status, &length) != 0)
			{
				return std::nullopt;
			}

			return status;
		}

		void* token{ nullptr };
		uint16_t port;
		struct socket* socket{ nullptr };
		sctp_assoc_t assocId{ 0 };
		bool up{ false };
		bool lost{ false };
		// The association could not be set up (e.g. its INIT was refused).
		bool cantStart{ false };
		bool shutdownComplete{ false };
		std::set<uint16_t> incomingResets;
		std::set<uint16_t> outgoingResets;
		// Per stream, at each of its incoming resets: how many of its messages
		// had been delivered.
		std::map<uint16_t, std::vector<size_t>> incomingResetsAfter;
		std::deque<std::vector<uint8_t>> output;
		std::vector<ReceivedMessage> received;
		std::map<uint16_t, ReceivedMessage> partial;

	private:
		static int OnReceive(
		  struct socket* /*sock*/,
		  union sctp_sockstore /*addr*/,
		  void* data,
		  size_t length,
		  struct sctp_rcvinfo rcv,
		  int flags,
		  void* ulpInfo)
		{
			auto* self = static_cast<UsrsctpPeer*>(ulpInfo);

			if (!data)
			{
				return 1;
			}

			if (Peers().count(self->token) == 0)
			{
				std::free(data);

				return 1;
			}

			if (flags & MSG_NOTIFICATION)
			{
				self->OnNotification(static_cast<const union sctp_notification*>(data));
			}
			else
			{
				auto& message = self->partial[rcv.rcv_sid];
				const auto* bytes = static_cast<const uint8_t*>(data);

				message.streamId  = rcv.rcv_sid;
				message.ppid      = ntohl(rcv.rcv_ppid);
				message.unordered = (rcv.rcv_flags & SCTP_UNORDERED) != 0;
				message.payload.insert(message.payload.end(), bytes, bytes + length);

				if (flags & MSG_EOR)
				{
					self->received.push_back(std::move(message));
					self->partial.erase(rcv.rcv_sid);
				}
			}

			std::free(data);

			return 1;
		}

		void OnNotification(const union sctp_notification* notification)
		{
			switch (notification->sn_header.sn_type)
			{
				case SCTP_ASSOC_CHANGE:
				{
					const auto& change = notification->sn_assoc_change;

					if (change.sac_state == SCTP_COMM_UP)
					{
						this->up      = true;
						this->assocId = change.sac_assoc_id;
					}
					else if (change.sac_state == SCTP_COMM_LOST)
					{
						this->lost = true;
					}
					else if (change.sac_state == SCTP_SHUTDOWN_COMP)
					{
						this->shutdownComplete = true;
					}
					else if (change.sac_state == SCTP_CANT_STR_ASSOC)
					{
						this->cantStart = true;
					}

					break;
				}

				case SCTP_STREAM_RESET_EVENT:
				{
					const auto& event = notification->sn_strreset_event;
					const size_t count =
					  (event.strreset_length - sizeof(struct sctp_stream_reset_event)) / sizeof(uint16_t);

					for (size_t i{ 0 }; i < count; ++i)
					{
						if (event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)
						{
							const uint16_t streamId = event.strreset_stream_list[i];

							this->incomingResets.insert(streamId);
							this->incomingResetsAfter[streamId].push_back(static_cast<size_t>(std::count_if(
							  this->received.begin(),
							  this->received.end(),
							  [streamId](const ReceivedMessage& message) { return message.streamId == streamId; })));
						}

						if (event.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN)
						{
							this->outgoingResets.insert(event.strreset_stream_list[i]);
						}
					}

					break;
				}

				default:
				{
					break;
				}
			}
		}
	};

	int OnUsrsctpOutput(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/)
	{
		const auto it = Peers().find(addr);

		if (it != Peers().end())
		{
			const auto* bytes = static_cast<const uint8_t*>(buffer);

			it->second->output.emplace_back(bytes, bytes + length);
		}

		return 0;
	}

	// Every packet usrsctp emits parses, and building a packet again from the
	// parsed chunks gives the same bytes.
	void CheckRoundTrip(const std::vector<uint8_t>& bytes)
	{
		const auto packet = parsePacket(bytes);

		REQUIRE(packet);
		REQUIRE(packet->ValidateCRC32cChecksum());

		std::vector<uint8_t> rebuilt(bytes.size() + 16);
		std::unique_ptr<RTC::SCTP::Packet> copy(RTC::SCTP::Packet::Factory(rebuilt.data(), rebuilt.size()));

		copy->SetSourcePort(packet->GetSourcePort());
		copy->SetDestinationPort(packet->GetDestinationPort());
		copy->SetVerificationTag(packet->GetVerificationTag());

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			copy->AddChunk(*it);
		}

		copy->WriteCRC32cChecksum();

		REQUIRE(copy->GetLength() == bytes.size());
		REQUIRE(std::memcmp(copy->GetBuffer(), bytes.data(), bytes.size()) == 0);
	}

	// splitmix64's finalizer: a well-spread 64-bit value from any input.
	uint64_t Mix(uint64_t value)
	{
		value += 0x9E3779B97F4A7C15ull;
		value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
		value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;

		return value ^ (value >> 31);
	}

	// Which packets a pipe loses or holds back, by their number in one
	// direction, counted from the start of the pipe.
	struct LossPattern
	{
		// Instead of the fixed pattern: each packet's fate follows from the
		// seed, its direction and its number alone, so that a seed plays the
		// same losses whatever else the check does.
		struct Seeded
		{
			uint64_t seed;
			// Indexed by direction: 0 towards usrsctp, 1 towards ours.
			uint32_t dropPermille[2];
			uint32_t holdPermille[2];
		};

		bool Drops(bool toPeer, size_t n) const
		{
			return this->enabled &&
			       (this->seeded.has_value() ? Befalls(toPeer, n, 1, this->seeded->dropPermille) : n % 7 == 3);
		}
		bool Delays(bool toPeer, size_t n) const
		{
			return this->enabled &&
			       (this->seeded.has_value() ? Befalls(toPeer, n, 2, this->seeded->holdPermille) : n % 5 == 1);
		}

		bool enabled{ false };
		std::optional<Seeded> seeded;

	private:
		// Whether the seeded fate `what` befalls packet `n` of that direction,
		// at that direction's share.
		bool Befalls(bool toPeer, size_t n, uint64_t what, const uint32_t (&permille)[2]) const
		{
			const uint64_t fate = Mix(Mix(this->seeded->seed * 4 + (toPeer ? 0 : 2) + what * 8) ^ n) % 1000;

			return fate < permille[toPeer ? 0 : 1];
		}
	};

	// A DATA or I-DATA chunk of ours that left once its message's lifetime
	// had ended.
	struct LateChunk
	{
		uint32_t tsn;
		bool iData;
		uint16_t streamId;
		uint32_t ppid;
		// When the message was handed to our association, on its clock.
		uint64_t handedMs;
		uint64_t lifetimeMs;
		uint64_t leftMs;
		// 0 for the TSN's first transmission, then 1, 2, ... for its copies.
		size_t copy;
	};

	// Watches every DATA and I-DATA chunk our association sends, as it sends
	// it, against the lifetimes of the messages it was told of: a message
	// handed over at t with a lifetime L counts as expired from t + L + 1 on
	// (the association's own rule), so that none of its chunks, first
	// transmission or copy, may leave from then on. RFC 3758 section 3.5
	// abandons such a chunk instead, and a data channel's maxPacketLifeTime
	// bounds its retransmissions (RFC 8831).
	//
	// A chunk's message is read as the wire reader reads it: the fragment with
	// B set names it (stream, PPID); over DATA the other fragments follow it
	// at the next TSNs, over I-DATA they carry its stream, U flag and message
	// ID. A TSN keeps the message of its first transmission, so that its
	// copies are judged whatever was sent in between (a stream's message IDs
	// start over after its reset).
	class LifetimeWatch
	{
	public:
		// The messages watched are told apart by stream and PPID.
		void Expect(uint16_t streamId, uint32_t ppid, uint64_t handedMs, uint64_t lifetimeMs)
		{
			REQUIRE(this->limits.emplace(std::make_pair(streamId, ppid), Limit{ handedMs, lifetimeMs }).second);
		}
		void Forget(uint16_t streamId, uint32_t ppid)
		{
			this->limits.erase(std::make_pair(streamId, ppid));
		}
		void OnSent(const uint8_t* data, size_t length, uint64_t nowMs)
		{
			forEachDataChunk(
			  std::vector<uint8_t>(data, data + length),
			  [&](const RTC::SCTP::AnyDataChunk& chunk) { OnChunk(chunk, nowMs); });
		}

		// Called with each late chunk as it leaves.
		std::function<void(const LateChunk&)> onLate;
		std::vector<LateChunk> late;
		// Chunks of messages with a lifetime seen leaving, late or not.
		size_t chunksChecked{ 0 };
		// TSNs of first transmissions whose message could not be told: the
		// watch cannot judge them.
		std::vector<uint32_t> unattributed;

	private:
		struct Limit
		{
			uint64_t handedMs;
			uint64_t lifetimeMs;
		};

		struct Owner
		{
			uint16_t streamId;
			uint32_t ppid;
			size_t copies;
		};

		void OnChunk(const RTC::SCTP::AnyDataChunk& chunk, uint64_t nowMs)
		{
			const bool iData = dynamic_cast<const RTC::SCTP::IDataChunk*>(&chunk) != nullptr;
			const uint32_t tsn = chunk.GetTsn();
			auto it = this->ownerOfTsn.find(tsn);

			if (it == this->ownerOfTsn.end())
			{
				std::optional<uint32_t> ppid;
				const auto midKey = std::make_tuple(chunk.GetStreamId(), chunk.GetU(), iData ? chunk.GetMessageId() : 0u);

				if (chunk.GetB())
				{
					ppid = chunk.GetPayloadProtocolId();

					if (iData)
					{
						this->ppidOfMid[midKey] = ppid.value();
					}
				}
				else if (iData)
				{
					if (const auto byMid = this->ppidOfMid.find(midKey); byMid != this->ppidOfMid.end())
					{
						ppid = byMid->second;
					}
				}
				else if (const auto previous = this->ownerOfTsn.find(tsn - 1);
				         previous != this->ownerOfTsn.end() && previous->second.streamId == chunk.GetStreamId())
				{
					ppid = previous->second.ppid;
				}

				if (!ppid.has_value())
				{
					this->unattributed.push_back(tsn);

					return;
				}

				it = this->ownerOfTsn.emplace(tsn, Owner{ chunk.GetStreamId(), ppid.value(), 0u }).first;
			}

			const size_t copy = it->second.copies++;
			const auto limit  = this->limits.find(std::make_pair(it->second.streamId, it->second.ppid));

			if (limit == this->limits.end())
			{
				return;
			}

			++this->chunksChecked;

			if (nowMs < limit->second.handedMs + limit->second.lifetimeMs + 1)
			{
				return;
			}

			this->late.push_back(LateChunk{ tsn,
			                                iData,
			                                it->second.streamId,
			                                it->second.ppid,
			                                limit->second.handedMs,
			                                limit->second.lifetimeMs,
			                                nowMs,
			                                copy });

			if (this->onLate)
			{
				this->onLate(this->late.back());
			}
		}

		std::map<std::pair<uint16_t, uint32_t>, Limit> limits;
		std::map<uint32_t, Owner> ownerOfTsn;
		// I-DATA: the PPID of the last first fragment of each (stream, U,
		// message ID).
		std::map<std::tuple<uint16_t, bool, uint32_t>, uint32_t> ppidOfMid;
	};

	// Our owner as the mock, told of each packet at the moment our
	// association hands it over (the clock then is the one it sent at).
	class SendWatchingListener : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			if (this->onSend)
			{
				this->onSend(data, len);
			}

			return MockAssociationListener::OnAssociationSendData(data, len);
		}

		std::function<void(const uint8_t* data, size_t len)> onSend;
	};

	class Interop
	{
	public:
		// `oursDestinationPort` 0 points our association at usrsctp's socket;
		// another port is one where usrsctp has none.
		explicit Interop(
		  bool interleaving            = false,
		  uint64_t heartbeatIntervalMs = 30000,
		  uint16_t usrsctpPort         = 5001,
		  uint16_t oursDestinationPort = 0)
		  : ours(
		      [interleaving, heartbeatIntervalMs, usrsctpPort, oursDestinationPort]()
		      {
			      RTC::SCTP::SctpOptions options;

			      options.destinationPort = oursDestinationPort != 0 ? oursDestinationPort : usrsctpPort;
			      options.enableMessageInterleaving = interleaving;
			      options.heartbeatIntervalMs       = heartbeatIntervalMs;

			      return options;
		      }(),
		      std::make_unique<SendWatchingListener>()),
		    peer(usrsctpPort, interleaving)
		{
			static_cast<SendWatchingListener&>(this->ours.listener).onSend = [this](const uint8_t* data, size_t len)
			{ this->lifetimes.OnSent(data, len, this->ours.nowMs); };
		}

		// The watch goes before our association does.
		~Interop()
		{
			static_cast<SendWatchingListener&>(this->ours.listener).onSend = nullptr;
		}

		Interop(const Interop&)            = delete;
		Interop& operator=(const Interop&) = delete;

		// Hands a message to our association; one with a lifetime is watched.
		RTC::SCTP::Types::SendMessageStatus SendMessage(
		  RTC::SCTP::Message message, const RTC::SCTP::SendMessageOptions& options)
		{
			const uint16_t streamId = message.GetStreamId();
			const uint32_t ppid     = message.GetPayloadProtocolId();

			// Before the call: the first chunks may leave inside it.
			if (options.lifetimeMs.has_value())
			{
				this->lifetimes.Expect(streamId, ppid, this->ours.nowMs, options.lifetimeMs.value());
			}

			const auto status = this->ours.association.SendMessage(std::move(message), options);

			if (status != RTC::SCTP::Types::SendMessageStatus::SUCCESS && options.lifetimeMs.has_value())
			{
				this->lifetimes.Forget(streamId, ppid);
			}

			return status;
		}

		// Moves packets both ways and time forward until `done` or the time
		// limit. Returns whether `done` held.
		bool Pump(const std::function<bool()>& done, uint64_t limitMs = 20000)
		{
			for (uint64_t elapsedMs{ 0 }; elapsedMs <= limitMs;)
			{
				if (done())
				{
					return true;
				}

				bool moved{ false };

				while (!this->peer.output.empty())
				{
					auto bytes = std::move(this->peer.output.front());

					this->peer.output.pop_front();

					CheckRoundTrip(bytes);
					this->fromPeer.push_back(bytes);

					moved = true;

					if (this->alterForOurs)
					{
						this->alterForOurs(bytes);
					}

					Forward(false, bytes, this->toOursCount, this->heldForOurs, [this](const std::vector<uint8_t>& b) {
						this->ours.association.ReceiveSctpData(b.data(), b.size());

						while (auto message = this->ours.listener.ConsumeFirstReceivedMessage())
						{
							this->oursReceived.push_back(std::move(message.value()));
						}
					});
				}

				while (this->ours.listener.HasSentPackets())
				{
					auto bytes = this->ours.listener.ConsumeFirstSentPacket();

					this->fromOurs.push_back(bytes);

					moved = true;

					if (this->dropFromOurs && this->dropFromOurs(bytes))
					{
						continue;
					}

					Forward(true, bytes, this->toPeerCount, this->heldForPeer, [this](const std::vector<uint8_t>& b) {
						usrsctp_conninput(this->peer.token, b.data(), b.size(), 0);
					});
				}

				if (!moved)
				{
					// usrsctp's timers follow our clock, but it also reads the real
					// one (whether an outstanding chunk is old enough to be sent
					// again): both must move together while it has such chunks.
					// Without them no sleep is needed, so that the long waits of
					// checks where usrsctp only receives take no real time.
					if (this->peer.NeedsRealClock())
					{
						std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
					}

					this->ours.nowMs += StepMs;
					elapsedMs += StepMs;
					runTimers(this->ours);
					usrsctp_handle_timers(static_cast<uint32_t>(StepMs));

					if (this->onStep)
					{
						this->onStep();
					}
				}
			}

			return done();
		}

		void ConnectFromOurs()
		{
			this->ours.association.Connect();

			REQUIRE(Pump([this]() { return this->peer.up && this->ours.listener.IsConnected(); }));
		}

		void ConnectFromPeer()
		{
			this->peer.Connect();

			REQUIRE(Pump([this]() { return this->peer.up && this->ours.listener.IsConnected(); }));
		}

		bool PeerSentChunkType(RTC::SCTP::Chunk::ChunkType type) const
		{
			for (const auto& bytes : this->fromPeer)
			{
				const auto packet = parsePacket(bytes);

				for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
				{
					if ((*it)->GetType() == type)
					{
						return true;
					}
				}
			}

			return false;
		}

		template<typename T>
		bool PeerSent() const
		{
			return AnyHasChunkOfType<T>(this->fromPeer);
		}

		template<typename T>
		bool OursSent() const
		{
			return AnyHasChunkOfType<T>(this->fromOurs);
		}

		AssociationUnderTest ours;
		UsrsctpPeer peer;
		LossPattern loss;
		// Every chunk our association sends, against the lifetimes of the
		// messages handed over through SendMessage().
		LifetimeWatch lifetimes;
		std::vector<std::vector<uint8_t>> fromPeer;
		std::vector<std::vector<uint8_t>> fromOurs;
		std::vector<RTC::SCTP::Message> oursReceived;
		// Changes what usrsctp sends before our association gets it
		// (`fromPeer` keeps it as sent).
		std::function<void(std::vector<uint8_t>&)> alterForOurs;
		// True for a packet of ours that usrsctp must not get (`fromOurs`
		// keeps it as sent).
		std::function<bool(const std::vector<uint8_t>&)> dropFromOurs;
		// Called each time the clock has moved by a step (after the timers).
		std::function<void()> onStep;
		// Called with each packet the pipe takes, towards usrsctp or ours, and
		// what the pipe does with it: "lost", "held" (it goes out "late", right
		// after the next one) or "" (delivered).
		std::function<void(bool toPeer, const std::vector<uint8_t>& bytes, const char* fate)> onForward;

	private:
		template<typename T>
		static bool AnyHasChunkOfType(const std::vector<std::vector<uint8_t>>& packets)
		{
			for (const auto& bytes : packets)
			{
				if (packetHasChunkOfType<T>(bytes))
				{
					return true;
				}
			}

			return false;
		}

		void Forward(
		  bool toPeer,
		  const std::vector<uint8_t>& bytes,
		  size_t& count,
		  std::vector<uint8_t>& held,
		  const std::function<void(const std::vector<uint8_t>&)>& deliver)
		{
			const size_t n = count++;

			if (this->loss.Drops(toPeer, n))
			{
				if (this->onForward)
				{
					this->onForward(toPeer, bytes, "lost");
				}

				return;
			}

			// A held packet goes out right after the next one: the two swap.
			if (this->loss.Delays(toPeer, n) && held.empty())
			{
				if (this->onForward)
				{
					this->onForward(toPeer, bytes, "held");
				}

				held = bytes;

				return;
			}

			if (this->onForward)
			{
				this->onForward(toPeer, bytes, "");
			}

			deliver(bytes);

			if (!held.empty())
			{
				auto late = std::move(held);

				held.clear();

				if (this->onForward)
				{
					this->onForward(toPeer, late, "late");
				}

				deliver(late);
			}
		}

		size_t toOursCount{ 0 };
		size_t toPeerCount{ 0 };
		std::vector<uint8_t> heldForOurs;
		std::vector<uint8_t> heldForPeer;
	};

	std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
	{
		std::vector<uint8_t> payload(size);

		for (size_t i{ 0 }; i < size; ++i)
		{
			payload[i] = static_cast<uint8_t>((i * 31u + seed * 7u) & 0xFFu);
		}

		return payload;
	}
} // namespace

// Each a check of its own: usrsctp follows the real clock, so its waits are
// real, and apart the checks wait side by side.
SCENARIO(
  "SCTP Association: interop with usrsctp: handshake started by either side, then messages both ways",
  "[sctp][association][usrsctp]")
{
	for (const bool oursStarts : { true, false })
	{
		INFO(std::string(oursStarts ? "the association connects" : "usrsctp connects"));

		Interop interop;

		if (oursStarts)
		{
			interop.ConnectFromOurs();
		}
		else
		{
			interop.ConnectFromPeer();
		}

		REQUIRE(
		  interop.ours.association.MakeMetrics()->peerImplementation ==
		  (oursStarts ? RTC::SCTP::Types::SctpImplementation::USRSCTP
		              : RTC::SCTP::Types::SctpImplementation::UNKNOWN));

		// Ordered, unordered, and larger than the MTU (fragmented).
		const std::vector<std::pair<size_t, bool>> kinds{ { 10, false }, { 20, true }, { 5000, false },
			                                              { 3000, true },  { 1, false }, { 65000, false } };

		for (size_t i{ 0 }; i < kinds.size(); ++i)
		{
			RTC::SCTP::SendMessageOptions options;

			options.unordered = kinds[i].second;

			REQUIRE(
			  interop.ours.association.SendMessage(
			    RTC::SCTP::Message(1, 100 + i, Pattern(kinds[i].first, i)), options) ==
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
			REQUIRE(interop.peer.Send(2, 200 + i, Pattern(kinds[i].first, i + 50), kinds[i].second));
		}

		REQUIRE(interop.Pump(
		  [&]()
		  {
			  return interop.peer.received.size() == kinds.size() &&
			         interop.oursReceived.size() == kinds.size();
		  }));

		// The ordered ones arrive in order; every one once, intact.
		std::map<uint32_t, std::vector<uint8_t>> atPeer;

		for (const auto& message : interop.peer.received)
		{
			REQUIRE(message.streamId == 1);
			atPeer[message.ppid] = message.payload;
		}

		std::map<uint32_t, std::vector<uint8_t>> atOurs;
		std::vector<uint32_t> orderedAtOurs;

		for (const auto* message = interop.oursReceived.data();
		     message != interop.oursReceived.data() + interop.oursReceived.size();
		     ++message)
		{
			REQUIRE(message->GetStreamId() == 2);
			atOurs[message->GetPayloadProtocolId()] =
			  std::vector<uint8_t>(message->GetPayload().begin(), message->GetPayload().end());

			if (!kinds[message->GetPayloadProtocolId() - 200].second)
			{
				orderedAtOurs.push_back(message->GetPayloadProtocolId());
			}
		}

		REQUIRE(orderedAtOurs == std::vector<uint32_t>{ 200, 202, 204, 205 });

		for (size_t i{ 0 }; i < kinds.size(); ++i)
		{
			REQUIRE(atPeer.at(100 + i) == Pattern(kinds[i].first, i));
			REQUIRE(atOurs.at(200 + i) == Pattern(kinds[i].first, i + 50));
		}

		REQUIRE(interop.PeerSent<RTC::SCTP::DataChunk>());
		REQUIRE(!interop.ours.listener.HasErrored());
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: I-DATA when both enable message interleaving, DATA otherwise",
  "[sctp][association][usrsctp]")
{
	for (const bool interleaving : { false, true })
	{
		Interop interop(interleaving);

		interop.ConnectFromOurs();

		REQUIRE(interop.ours.association.MakeMetrics()->usesMessageInterleaving == interleaving);

		REQUIRE(interop.ours.association.SendMessage(RTC::SCTP::Message(1, 1, Pattern(4000, 1)), {}) ==
		        RTC::SCTP::Types::SendMessageStatus::SUCCESS);
		REQUIRE(interop.peer.Send(1, 2, Pattern(4000, 2)));
		REQUIRE(interop.peer.Send(3, 3, Pattern(10, 3)));

		REQUIRE(interop.Pump(
		  [&]() { return interop.peer.received.size() == 1 && interop.oursReceived.size() == 2; }));

		REQUIRE(interop.peer.received[0].payload == Pattern(4000, 1));
		REQUIRE(interop.PeerSent<RTC::SCTP::IDataChunk>() == interleaving);
		REQUIRE(interop.PeerSent<RTC::SCTP::DataChunk>() == !interleaving);
	}
}

namespace
{
	void ExchangePartiallyReliable(bool interleaving)
	{
		Interop interop(interleaving);

		interop.ConnectFromOurs();

		RTC::SCTP::SendMessageOptions limited;

		limited.maxRetransmissions = 0;

		// The first message is lost on the way and never retransmitted; the
		// peer skips it through a FORWARD-TSN and takes the next.
		interop.ours.association.SendMessage(RTC::SCTP::Message(1, 1, Pattern(100, 1)), limited);
		interop.ours.listener.ConsumeFirstSentPacket();
		interop.ours.association.SendMessage(RTC::SCTP::Message(1, 2, Pattern(100, 2)), limited);

		// usrsctp's first message is lost too; the gaps the next ones leave
		// make it retransmit, which abandons it instead.
		REQUIRE(interop.peer.Send(1, 3, Pattern(100, 3), false, SCTP_PR_SCTP_RTX, 0));
		interop.peer.output.clear();

		for (uint32_t ppid{ 4 }; ppid <= 7; ++ppid)
		{
			REQUIRE(interop.peer.Send(1, ppid, Pattern(100, ppid)));
		}

		REQUIRE(interop.Pump(
		  [&]() { return interop.peer.received.size() == 1 && interop.oursReceived.size() == 4; }));

		// Nothing more arrives later.
		interop.Pump([]() { return false; }, 1500);

		REQUIRE(interop.peer.received.size() == 1);
		REQUIRE(interop.peer.received[0].ppid == 2);
		REQUIRE(interop.oursReceived.size() == 4);

		for (uint32_t i{ 0 }; i < 4; ++i)
		{
			REQUIRE(interop.oursReceived[i].GetPayloadProtocolId() == 4 + i);
		}

		REQUIRE(interop.PeerSentChunkType(
		  interleaving ? RTC::SCTP::Chunk::ChunkType::I_FORWARD_TSN : RTC::SCTP::Chunk::ChunkType::FORWARD_TSN));
		REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CONNECTED);
	}
} // namespace

SCENARIO(
  "SCTP Association: interop with usrsctp: partially reliable messages both ways over DATA",
  "[sctp][association][usrsctp]")
{
	ExchangePartiallyReliable(false);
}

SCENARIO(
  "SCTP Association: interop with usrsctp: partially reliable messages both ways over I-DATA",
  "[sctp][association][usrsctp]")
{
	ExchangePartiallyReliable(true);
}

SCENARIO("SCTP Association: interop with usrsctp: heartbeats both ways", "[sctp][association][usrsctp]")
{
	// Initializing usrsctp sets its defaults, which would undo the one below
	// when this check is the first in the process.
	EnsureUsrsctp();
	usrsctp_sysctl_set_sctp_heartbeat_interval_default(500);

	Interop interop(false, 1000);

	interop.ConnectFromOurs();

	const size_t heartbeatsBefore = interop.fromPeer.size();

	// Nothing else moves: both sides send heartbeats and answer the other's,
	// within two of our intervals.
	const bool exchanged = interop.Pump(
	  [&]()
	  {
		  return interop.PeerSent<RTC::SCTP::HeartbeatRequestChunk>() &&
		         interop.PeerSent<RTC::SCTP::HeartbeatAckChunk>() &&
		         interop.OursSent<RTC::SCTP::HeartbeatAckChunk>();
	  },
	  2 * interop.ours.sctpOptions.heartbeatIntervalMs + 1000);

	usrsctp_sysctl_set_sctp_heartbeat_interval_default(30000);

	REQUIRE(exchanged);
	REQUIRE(interop.fromPeer.size() > heartbeatsBefore);
	REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CONNECTED);
	REQUIRE(!interop.ours.listener.HasErrored());
	REQUIRE(interop.peer.up);
	REQUIRE(!interop.peer.lost);
}

SCENARIO("SCTP Association: interop with usrsctp: stream reset started by either side", "[sctp][association][usrsctp]")
{
	Interop interop;

	interop.ConnectFromOurs();

	interop.ours.association.SendMessage(RTC::SCTP::Message(1, 1, Pattern(10, 1)), {});
	REQUIRE(interop.peer.Send(2, 2, Pattern(10, 2)));
	REQUIRE(interop.Pump([&]() { return interop.peer.received.size() == 1 && interop.oursReceived.size() == 1; }));

	const uint16_t streams[]{ 1 };

	REQUIRE(interop.ours.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
	REQUIRE(interop.Pump([&]() { return interop.ours.listener.HasStreamsResetPerformedForStreamId(1); }));
	REQUIRE(interop.peer.incomingResets.count(1) == 1);

	interop.peer.ResetOutgoingStream(2);

	REQUIRE(interop.Pump([&]() { return interop.ours.listener.HasInboundStreamsResetForStreamId(2); }));

	// Both streams start over and still carry messages.
	interop.ours.association.SendMessage(RTC::SCTP::Message(1, 3, Pattern(10, 3)), {});
	REQUIRE(interop.peer.Send(2, 4, Pattern(10, 4)));
	REQUIRE(interop.Pump([&]() { return interop.peer.received.size() == 2 && interop.oursReceived.size() == 2; }));
	REQUIRE(interop.peer.received[1].ppid == 3);
	REQUIRE(interop.oursReceived[1].GetPayloadProtocolId() == 4);
}

namespace
{
	using ReconfigResult = RTC::SCTP::ReconfigurationResponseParameter::Result;

	// usrsctp's RE-CONFIG answers as sent: (response sequence number, result).
	std::vector<std::pair<uint32_t, ReconfigResult>> ReadPeerReconfigResponses(
	  const std::vector<std::vector<uint8_t>>& fromPeer)
	{
		std::vector<std::pair<uint32_t, ReconfigResult>> responses;

		for (const auto& bytes : fromPeer)
		{
			const auto packet = parsePacket(bytes);

			for (auto chunkIt = packet->ChunksBegin(); chunkIt != packet->ChunksEnd(); ++chunkIt)
			{
				const auto* chunk = dynamic_cast<const RTC::SCTP::ReConfigChunk*>(*chunkIt);

				if (!chunk)
				{
					continue;
				}

				for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
				{
					if (const auto* response = dynamic_cast<const RTC::SCTP::ReconfigurationResponseParameter*>(*it))
					{
						responses.emplace_back(response->GetReconfigurationResponseSequenceNumber(), response->GetResult());
					}
				}
			}
		}

		return responses;
	}

	// How many of usrsctp's RE-CONFIG answers said IN_PROGRESS.
	size_t CountInProgressAnswers(const std::vector<std::vector<uint8_t>>& fromPeer)
	{
		const auto responses = ReadPeerReconfigResponses(fromPeer);

		return static_cast<size_t>(std::count_if(
		  responses.begin(),
		  responses.end(),
		  [](const auto& response) { return response.second == ReconfigResult::IN_PROGRESS; }));
	}

	// Loses the packet with the first fragment of our message `ppid` on the
	// stream, the first time it is sent; sets `lost` then.
	std::function<bool(const std::vector<uint8_t>&)> LoseFirstFragmentOnce(uint16_t streamId, uint32_t ppid, bool& lost)
	{
		return [streamId, ppid, &lost](const std::vector<uint8_t>& bytes)
		{
			bool isFirstFragment{ false };

			forEachDataChunk(
			  bytes,
			  [&](const RTC::SCTP::AnyDataChunk& chunk)
			  {
				  isFirstFragment |=
				    chunk.GetStreamId() == streamId && chunk.GetB() && chunk.GetPayloadProtocolId() == ppid;
			  });

			if (lost || !isFirstFragment)
			{
				return false;
			}

			lost = true;

			return true;
		};
	}

	// A reset of stream 1 asked right after both fragments of its last message
	// (2000 bytes) left, the first fragment lost once on the way.
	struct LostFragmentReset
	{
		bool interleaving;
		bool unordered;
		// Stream 2 carries a small message every TickMs, from before the reset
		// until after it was performed.
		bool streamTwoTicks{ false };
		// Stream 2 is reset too, asked while the reset of stream 1 waits.
		bool secondReset{ false };
	};

	constexpr uint64_t TickMs{ 20 };
	// Ticks go on this long after both sides saw the reset.
	constexpr uint64_t TicksAfterResetMs{ 300 };
	// How long into the wait the second reset is asked: right behind the
	// first, since the wait now lasts about a round trip (a repair of the lost
	// fragment included), which the pump's steps would let pass.
	constexpr uint64_t SecondResetAfterMs{ 0 };

	std::string Describe(const LostFragmentReset& scenario)
	{
		return std::string(scenario.interleaving ? "I-DATA" : "DATA") +
		       (scenario.unordered ? ", unordered" : ", ordered");
	}

	// What a run of the scenario saw, for the checks to judge and the
	// measurement to print.
	struct LostFragmentResetLog
	{
		// Per stream, the PPIDs of the messages sent on it, in order; each
		// message's payload is Pattern(size, ppid).
		std::map<uint16_t, std::vector<uint32_t>> sent;
		std::map<uint32_t, size_t> sizes;
		bool firstFragmentLost{ false };
		std::vector<uint16_t> resetStreams;
		// Simulated ms from ResetStreams({ 1 }) until our owner heard the reset
		// of the stream performed, and until usrsctp told its application of
		// the incoming reset (first time), at the Pump's step resolution.
		std::map<uint16_t, uint64_t> oursPerformedMs;
		std::map<uint16_t, uint64_t> peerResetMs;
		// The reset of stream 1 was still waiting when the second was asked.
		bool firstWaitedForSecond{ false };
		bool newMessagesDelivered{ false };
	};

	// Runs the scenario to its end, second pass included (the checks then
	// read `interop` and `log`). It requires only that its steps are taken
	// (messages accepted, both fragments sent); what is to be judged it
	// notes, so that a tree which gets it wrong still runs to the end.
	void RunLostFragmentReset(Interop& interop, const LostFragmentReset& scenario, LostFragmentResetLog& log)
	{
		interop.ConnectFromOurs();

		RTC::SCTP::SendMessageOptions options;

		options.unordered = scenario.unordered;

		const auto send = [&](uint16_t streamId, uint32_t ppid, size_t size)
		{
			REQUIRE(
			  interop.ours.association.SendMessage(RTC::SCTP::Message(streamId, ppid, Pattern(size, ppid)), options) ==
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS);

			log.sent[streamId].push_back(ppid);
			log.sizes[ppid] = size;
		};

		// Both streams have carried a message already.
		send(1, 1, 10);
		send(2, 2, 10);
		REQUIRE(interop.Pump([&]() { return interop.peer.received.size() == 2; }));

		uint32_t nextTickPpid{ 1000 };
		uint64_t nextTickMs{ interop.ours.nowMs };
		std::optional<uint64_t> stopTicksMs;

		if (scenario.streamTwoTicks)
		{
			interop.onStep = [&]()
			{
				if (stopTicksMs.has_value() && interop.ours.nowMs >= stopTicksMs.value())
				{
					return;
				}

				if (interop.ours.nowMs >= nextTickMs)
				{
					send(2, nextTickPpid++, 20);
					nextTickMs += TickMs;
				}
			};

			// Stream 2 is busy before the reset too: its DATA is in flight
			// around the request.
			interop.Pump([]() { return false; }, 100);
		}

		interop.dropFromOurs = LoseFirstFragmentOnce(1, 3, log.firstFragmentLost);

		const size_t packetsBefore = interop.ours.listener.CountSentPackets();

		send(1, 3, 2000);
		REQUIRE(interop.ours.listener.CountSentPackets() == packetsBefore + 2);

		const uint64_t askedMs = interop.ours.nowMs;
		const uint16_t first[]{ 1 };

		REQUIRE(interop.ours.association.ResetStreams(first) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		log.resetStreams.push_back(1);

		// Notes when each side first saw each reset; true once both saw all.
		const auto observe = [&]()
		{
			bool all{ true };

			for (const auto streamId : log.resetStreams)
			{
				if (!log.oursPerformedMs.contains(streamId) &&
				    interop.ours.listener.HasStreamsResetPerformedForStreamId(streamId))
				{
					log.oursPerformedMs[streamId] = interop.ours.nowMs - askedMs;
				}

				if (!log.peerResetMs.contains(streamId) && interop.peer.incomingResets.count(streamId) == 1)
				{
					log.peerResetMs[streamId] = interop.ours.nowMs - askedMs;
				}

				all = all && log.oursPerformedMs.contains(streamId) && log.peerResetMs.contains(streamId);
			}

			return all;
		};

		if (scenario.secondReset)
		{
			if (SecondResetAfterMs > 0u)
			{
				interop.Pump(
				  [&]()
				  {
					  observe();

					  return false;
				  },
				  SecondResetAfterMs);
			}

			log.firstWaitedForSecond = !log.oursPerformedMs.contains(1) && !log.peerResetMs.contains(1);

			const uint16_t second[]{ 2 };

			REQUIRE(interop.ours.association.ResetStreams(second) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
			log.resetStreams.push_back(2);
		}

		// Far longer than the checks allow: the measurement reads how long a
		// tree takes.
		interop.Pump(observe, 10000);

		if (scenario.streamTwoTicks)
		{
			stopTicksMs = interop.ours.nowMs + TicksAfterResetMs;
			interop.Pump([]() { return false; }, TicksAfterResetMs);
		}

		// Then new messages on the streams, reset or not.
		for (uint32_t ppid{ 10 }; ppid < 14; ++ppid)
		{
			send(ppid % 2 == 0 ? 1 : 2, ppid, 100);
		}

		log.newMessagesDelivered = interop.Pump(
		  [&]() { return interop.peer.received.size() == log.sizes.size(); }, 3000);

		// A second pass, several RTOs long: a reset usrsctp performs again
		// (or a message it delivers again) comes within it.
		interop.Pump([]() { return false; }, 4 * interop.ours.sctpOptions.initialRtoMs);
	}

	// The reset repairs the lost fragment first (one RTO: no round trip here
	// measures above a few ms, so the RTO stays the initial one at most),
	// then usrsctp acknowledges within its delayed SACK time, then the
	// request and its answer take a round trip; each pump step is StepMs.
	uint64_t LostFragmentResetBoundMs(const Interop& interop)
	{
		return interop.ours.sctpOptions.initialRtoMs + UsrsctpDelayedSackMs + 4 * StepMs;
	}

	// What usrsctp's application sees: each reset stream reset once, after
	// the messages sent before the reset and before the ones sent after it;
	// every message delivered once and whole, in order on each stream when
	// ordered; and no request deferred.
	void RequireLostFragmentResetEnded(const LostFragmentReset& scenario)
	{
		INFO(
		  Describe(scenario) + (scenario.streamTwoTicks ? ", stream 2 sends every 20 ms" : "") +
		  (scenario.secondReset ? ", stream 2 reset while stream 1 waits" : ""));

		Interop interop(scenario.interleaving);
		LostFragmentResetLog log;

		RunLostFragmentReset(interop, scenario, log);

		REQUIRE(log.firstFragmentLost);

		if (scenario.secondReset)
		{
			REQUIRE(log.firstWaitedForSecond);
		}

		const uint64_t boundMs = LostFragmentResetBoundMs(interop);

		for (const auto streamId : log.resetStreams)
		{
			INFO("stream " << streamId);

			REQUIRE(log.oursPerformedMs.contains(streamId));
			REQUIRE(log.peerResetMs.contains(streamId));
			REQUIRE(log.oursPerformedMs.at(streamId) <= boundMs);
			REQUIRE(log.peerResetMs.at(streamId) <= boundMs);
			REQUIRE(interop.ours.listener.CountStreamsResetPerformedForStreamId(streamId) == 1);
			REQUIRE(!interop.ours.listener.HasStreamsResetFailedForStreamId(streamId));
		}

		REQUIRE(CountInProgressAnswers(interop.fromPeer) == 0);
		REQUIRE(log.newMessagesDelivered);

		// Once each, in the whole run: stream 1 after its two old messages
		// (so before its new ones), stream 2 after its one.
		REQUIRE(interop.peer.incomingResetsAfter.at(1) == std::vector<size_t>{ 2 });

		if (scenario.secondReset)
		{
			REQUIRE(interop.peer.incomingResetsAfter.at(2) == std::vector<size_t>{ 1 });
		}
		else
		{
			REQUIRE(interop.peer.incomingResetsAfter.count(2) == 0);
		}

		std::map<uint16_t, std::vector<uint32_t>> received;

		for (const auto& message : interop.peer.received)
		{
			REQUIRE(log.sizes.contains(message.ppid));
			REQUIRE(message.payload == Pattern(log.sizes.at(message.ppid), message.ppid));
			REQUIRE(message.unordered == scenario.unordered);

			received[message.streamId].push_back(message.ppid);
		}

		REQUIRE(received.size() == log.sent.size());

		for (auto& [streamId, ppids] : log.sent)
		{
			INFO("stream " << streamId);

			auto got = received[streamId];

			if (scenario.unordered)
			{
				std::sort(got.begin(), got.end());
				std::sort(ppids.begin(), ppids.end());
			}

			REQUIRE(got == ppids);
		}

		REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(!interop.ours.listener.HasErrored());
		REQUIRE(!interop.peer.lost);
	}
} // namespace

// usrsctp defers a request whose last TSN it has not all received
// (IN_PROGRESS) and gets such deferred resets wrong: the request must wait
// until everything in flight is acknowledged, and still end within about
// one repair and one round trip.
SCENARIO(
  "SCTP Association: interop with usrsctp: a reset asked while the stream's last message is unacknowledged is performed once on both sides",
  "[sctp][association][usrsctp]")
{
	for (const bool interleaving : { false, true })
	{
		for (const bool unordered : { false, true })
		{
			RequireLostFragmentResetEnded({ interleaving, unordered });
		}
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: a reset asked while the stream's last message is unacknowledged, another stream sending all along",
  "[sctp][association][usrsctp]")
{
	for (const bool interleaving : { false, true })
	{
		for (const bool unordered : { false, true })
		{
			RequireLostFragmentResetEnded({ interleaving, unordered, true, false });
		}
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: a second reset asked while the first waits is performed once on both sides",
  "[sctp][association][usrsctp]")
{
	for (const bool interleaving : { false, true })
	{
		for (const bool unordered : { false, true })
		{
			RequireLostFragmentResetEnded({ interleaving, unordered, false, true });
		}
	}
}

// The close times of the first scenario, to read side by side between trees:
//   build/solvarien-worker-test "[usrsctp-times]"
SCENARIO("SCTP Association: interop with usrsctp: times of a reset asked after a lost fragment", "[.][usrsctp-times]")
{
	std::printf(
	  "\nSimulated ms from ResetStreams until our owner hears it performed and until usrsctp's application hears "
	  "the incoming reset (%" PRIu64 " ms steps); usrsctp's IN_PROGRESS answers; its incoming resets of the stream.\n",
	  StepMs);
	std::printf(
	  "%-20s %14s %14s %12s %16s\n",
	  "variant",
	  "ours (ms)",
	  "usrsctp (ms)",
	  "IN_PROGRESS",
	  "usrsctp resets");

	for (const bool interleaving : { false, true })
	{
		for (const bool unordered : { false, true })
		{
			const LostFragmentReset scenario{ interleaving, unordered };
			Interop interop(interleaving);
			LostFragmentResetLog log;

			RunLostFragmentReset(interop, scenario, log);

			REQUIRE(log.oursPerformedMs.contains(1));
			REQUIRE(log.peerResetMs.contains(1));

			std::printf(
			  "%-20s %14" PRIu64 " %14" PRIu64 " %12zu %16zu\n",
			  Describe(scenario).c_str(),
			  log.oursPerformedMs.at(1),
			  log.peerResetMs.at(1),
			  CountInProgressAnswers(interop.fromPeer),
			  interop.peer.incomingResetsAfter[1].size());
		}
	}

	std::fflush(stdout);
}

namespace
{
	// A message of ours as its fragments left on the wire (each TSN once,
	// retransmissions or not), TSNs counted from the first DATA we sent.
	struct SentMessage
	{
		uint16_t streamId;
		uint32_t ppid;
		int64_t firstTsn;
		int64_t lastTsn;
		size_t fragments;
	};

	struct OurWire
	{
		std::vector<SentMessage> messages;
		// The new cumulative TSN of each FORWARD-TSN or I-FORWARD-TSN.
		std::vector<int64_t> forwardTsns;
		// Which of `messages` each TSN sent carries.
		std::map<int64_t, size_t> messageOfTsn;
	};

	OurWire ReadOurWire(const std::vector<std::vector<uint8_t>>& fromOurs, bool interleaving)
	{
		struct Fragment
		{
			uint16_t streamId;
			bool unordered;
			bool beginning;
			uint32_t mid;
			// Of the fragment with B set (I-DATA carries it there only).
			uint32_t ppid;
		};

		std::optional<uint32_t> baseTsn;
		std::map<int64_t, Fragment> fragments;
		OurWire wire;
		// TSNs are serial numbers: none in a check lies 2^31 away from another.
		const auto relative = [&baseTsn](uint32_t tsn) { return static_cast<int64_t>(static_cast<int32_t>(tsn - baseTsn.value())); };

		for (const auto& bytes : fromOurs)
		{
			const auto packet = parsePacket(bytes);

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				if (const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it))
				{
					if (!baseTsn.has_value())
					{
						baseTsn = data->GetTsn();
					}

					fragments[relative(data->GetTsn())] = Fragment{ data->GetStreamId(),
						                                             data->GetU(),
						                                             data->GetB(),
						                                             interleaving ? data->GetMessageId() : 0u,
						                                             data->GetB() ? data->GetPayloadProtocolId() : 0u };
				}
				else if (const auto* forwardTsn = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(*it))
				{
					REQUIRE(baseTsn.has_value());

					wire.forwardTsns.push_back(relative(forwardTsn->GetNewCumulativeTsn()));
				}
			}
		}

		// In TSN order a message's fragment with B set comes first. I-DATA
		// names the message of the others (a stream's message IDs start over
		// after its reset, from a new B); DATA sends them right behind it.
		std::map<std::tuple<uint16_t, bool, uint32_t>, size_t> byMid;

		for (const auto& [tsn, fragment] : fragments)
		{
			size_t index{ wire.messages.size() };
			const auto key = std::make_tuple(fragment.streamId, fragment.unordered, fragment.mid);

			if (fragment.beginning)
			{
				byMid[key] = index;
			}
			else if (interleaving && byMid.contains(key))
			{
				index = byMid.at(key);
			}
			else if (!interleaving && !wire.messages.empty())
			{
				index = wire.messages.size() - 1;
			}

			if (index == wire.messages.size())
			{
				wire.messages.push_back(SentMessage{ fragment.streamId, fragment.ppid, tsn, tsn, 0u });
			}

			auto& message = wire.messages[index];

			wire.messageOfTsn[tsn] = index;
			message.lastTsn = std::max(message.lastTsn, tsn);
			++message.fragments;
		}

		return wire;
	}

	std::string Describe(const SentMessage& message)
	{
		return "message " + std::to_string(message.ppid) + " on stream " + std::to_string(message.streamId) +
		       " at TSNs " + std::to_string(message.firstTsn) + "-" + std::to_string(message.lastTsn);
	}

	// Each FORWARD-TSN (or I-FORWARD-TSN) whose new cumulative TSN stops
	// inside a message whose later fragments were sent, described: of every
	// message, or of those `among` takes. The peer keeps the later fragments
	// of an abandoned message and might deliver them as a message of their
	// own. (Over I-DATA the fragments of messages of different streams
	// interleave, so a cumulative TSN may fall between the first and last
	// TSN of a message that goes on, as it should.)
	std::vector<std::string> ForwardTsnsInsideMessages(
	  const OurWire& wire, const std::function<bool(const SentMessage&)>& among = nullptr)
	{
		std::vector<std::string> inside;

		for (const auto cumulativeTsn : wire.forwardTsns)
		{
			for (const auto& message : wire.messages)
			{
				if (
				  (!among || among(message)) && message.firstTsn <= cumulativeTsn && cumulativeTsn < message.lastTsn)
				{
					inside.push_back("new cumulative TSN " + std::to_string(cumulativeTsn) + " inside " + Describe(message));
				}
			}
		}

		return inside;
	}

	// usrsctp as the receiver of a message we abandon: an unordered one of
	// many fragments, its first lost and never sent again, while a reset of
	// another stream is asked with the rest of it still to be sent. A
	// FORWARD-TSN that stopped inside it would leave usrsctp its later
	// fragments, which it might deliver as a message of their own.
	void RequireAbandonedMessageSkippedWhole(bool interleaving)
	{
		INFO(std::string(interleaving ? "I-DATA" : "DATA"));

		Interop interop(interleaving);

		interop.ConnectFromOurs();

		REQUIRE(interop.ours.association.MakeMetrics()->usesPartialReliability);

		std::map<uint32_t, std::vector<uint8_t>> sentPayloads;

		const auto send = [&](uint16_t streamId, uint32_t ppid, size_t size, const RTC::SCTP::SendMessageOptions& options)
		{
			REQUIRE(
			  interop.ours.association.SendMessage(RTC::SCTP::Message(streamId, ppid, Pattern(size, ppid)), options) ==
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS);

			sentPayloads[ppid] = Pattern(size, ppid);
		};

		RTC::SCTP::SendMessageOptions ordered;
		RTC::SCTP::SendMessageOptions unordered;
		RTC::SCTP::SendMessageOptions abandonable;

		unordered.unordered            = true;
		abandonable.unordered          = true;
		abandonable.maxRetransmissions = 0;

		send(2, 1, 10, ordered);
		send(3, 2, 10, unordered);
		REQUIRE(interop.Pump([&]() { return interop.peer.received.size() == 2; }));

		bool fragmentLost{ false };

		interop.dropFromOurs = LoseFirstFragmentOnce(3, 30, fragmentLost);

		constexpr size_t AbandonedSize{ 20000 };
		const size_t packetsBefore = interop.ours.listener.CountSentPackets();

		send(3, 30, AbandonedSize, abandonable);

		// Part of it left; the rest waits (congestion window) when the reset
		// is asked.
		const size_t packetsOfIt = interop.ours.listener.CountSentPackets() - packetsBefore;

		REQUIRE(packetsOfIt > 1);
		REQUIRE(packetsOfIt * interop.ours.sctpOptions.mtu < AbandonedSize);

		const uint16_t streams[]{ 2 };

		REQUIRE(interop.ours.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		REQUIRE(interop.Pump(
		  [&]()
		  {
			  return interop.ours.listener.HasStreamsResetPerformedForStreamId(2) &&
			         interop.peer.incomingResets.count(2) == 1;
		  },
		  5000));
		REQUIRE(fragmentLost);

		// Both streams go on, small and fragmented messages. Stream 3 stays
		// unordered: over I-DATA usrsctp takes the unordered message ID of an
		// I-FORWARD-TSN entry (U set) for the stream's ordered one, and aborts
		// the association at the stream's next ordered message (a fault of
		// its own, whatever the reset).
		send(2, 40, 10, ordered);
		send(3, 41, 3000, unordered);
		send(2, 42, 3000, ordered);
		send(3, 43, 1500, unordered);
		send(3, 44, 10, unordered);

		const auto laterDelivered = [&]()
		{
			return std::count_if(
			         interop.peer.received.begin(),
			         interop.peer.received.end(),
			         [](const ReceivedMessage& message) { return message.ppid >= 40; }) == 5;
		};

		REQUIRE(interop.Pump(laterDelivered, 3000));
		// Let anything late arrive.
		interop.Pump([]() { return false; }, 4 * interop.ours.sctpOptions.initialRtoMs);

		// usrsctp's application gets whole messages we sent, each once, and
		// nothing of the abandoned one.
		std::set<uint32_t> delivered;

		for (const auto& message : interop.peer.received)
		{
			INFO("ppid " << message.ppid << ", " << message.payload.size() << " bytes on stream " << message.streamId);

			REQUIRE(sentPayloads.contains(message.ppid));
			REQUIRE(message.payload == sentPayloads.at(message.ppid));
			REQUIRE(delivered.insert(message.ppid).second);
		}

		REQUIRE(interop.peer.partial.empty());
		REQUIRE(delivered == std::set<uint32_t>{ 1, 2, 40, 41, 42, 43, 44 });

		// Every FORWARD-TSN skips whole messages: none has its new cumulative
		// TSN inside one whose later fragments were sent.
		const auto wire = ReadOurWire(interop.fromOurs, interleaving);
		const auto abandoned = std::find_if(
		  wire.messages.begin(), wire.messages.end(), [](const SentMessage& message) { return message.ppid == 30; });

		REQUIRE(abandoned != wire.messages.end());
		REQUIRE(abandoned->fragments >= packetsOfIt);
		REQUIRE(!wire.forwardTsns.empty());

		const auto inside = ForwardTsnsInsideMessages(wire);

		INFO((inside.empty() ? std::string() : inside.front()));
		REQUIRE(inside.empty());

		REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(!interop.peer.lost);
	}
} // namespace

SCENARIO(
  "SCTP Association: interop with usrsctp: an abandoned message is skipped whole while a reset of another stream waits",
  "[sctp][association][usrsctp]")
{
	for (const bool interleaving : { false, true })
	{
		RequireAbandonedMessageSkippedWhole(interleaving);
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: graceful shutdown and abort started by either side",
  "[sctp][association][usrsctp]")
{
	for (const bool oursEnds : { true, false })
	{
		for (const bool abort : { false, true })
		{
			INFO(std::string(oursEnds ? "ours ends" : "usrsctp ends") + (abort ? ", abort" : ", shutdown"));

			Interop interop;

			interop.ConnectFromPeer();

			if (oursEnds)
			{
				if (abort)
				{
					interop.ours.association.Close();
				}
				else
				{
					interop.ours.association.Shutdown();
				}
			}
			else
			{
				interop.peer.End(abort);
			}

			REQUIRE(interop.Pump(
			  [&]()
			  {
				  return interop.ours.association.GetAssociationState() == AssociationState::CLOSED &&
				         (interop.peer.lost || interop.peer.shutdownComplete);
			  }));

			REQUIRE(interop.ours.listener.IsClosed());
			REQUIRE(
			  interop.ours.listener.GetClosedErrorKind() ==
			  (abort && !oursEnds ? ErrorKind::PEER_REPORTED : ErrorKind::SUCCESS));
			REQUIRE(interop.peer.lost == abort);
			REQUIRE(interop.peer.shutdownComplete == !abort);
		}
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: an INIT refused by usrsctp fails the association at once",
  "[sctp][association][usrsctp]")
{
	// usrsctp listens on 5001; our INIT goes to 5099, where it has no socket.
	Interop interop(false, 30000, 5001, 5099);

	interop.ours.association.Connect();

	// Within T1-init (1 s): without taking the refusal the association would
	// go on sending INIT for minutes.
	REQUIRE(interop.Pump([&]() { return interop.ours.listener.HasFailed(); }, 900));
	REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(interop.ours.listener.GetFailedErrorKind() == ErrorKind::PEER_REPORTED);

	// The refusal is the RFC 9260 answer to an INIT: its Initiate Tag, T
	// bit clear.
	REQUIRE(interop.fromPeer.size() == 1);

	const auto abort = parsePacket(interop.fromPeer.front());

	REQUIRE(abort->GetChunksCount() == 1);

	const auto* chunk = abort->GetFirstChunkOfType<RTC::SCTP::AbortAssociationChunk>();

	REQUIRE(chunk);
	REQUIRE(!chunk->GetT());
	REQUIRE(interop.fromOurs.size() == 1);
	REQUIRE(
	  abort->GetVerificationTag() ==
	  parsePacket(interop.fromOurs.front())->GetFirstChunkOfType<RTC::SCTP::InitChunk>()->GetInitiateTag());

	// No INIT is repeated.
	interop.Pump([]() { return false; }, 1500);

	REQUIRE(interop.fromOurs.size() == 1);
}

SCENARIO(
  "SCTP Association: interop with usrsctp: usrsctp takes our ABORT refusing its INIT with zero streams",
  "[sctp][association][usrsctp]")
{
	// usrsctp will not announce zero streams: its INIT is altered on the way.
	for (const bool zeroOutbound : { true, false })
	{
		INFO(std::string(zeroOutbound ? "zero outbound streams" : "zero inbound streams"));

		Interop interop;

		interop.alterForOurs = [zeroOutbound](std::vector<uint8_t>& bytes)
		{
			const auto packet = parsePacket(bytes);
			// The parsed chunk is a view on the bytes: its setters write them.
			auto* init = const_cast<RTC::SCTP::InitChunk*>(packet->GetFirstChunkOfType<RTC::SCTP::InitChunk>());

			if (!init)
			{
				return;
			}

			if (zeroOutbound)
			{
				init->SetNumberOfOutboundStreams(0);
			}
			else
			{
				init->SetNumberOfInboundStreams(0);
			}

			rewriteChecksum(bytes);
		};

		interop.peer.Connect();

		// Well within usrsctp's first INIT retransmission.
		REQUIRE(interop.Pump([&]() { return interop.peer.cantStart || interop.peer.lost; }, 250));
		REQUIRE(!interop.peer.up);
		REQUIRE(interop.ours.association.GetAssociationState() == AssociationState::CLOSED);
	}
}

namespace
{
	void ExchangeOverLossyPipe(bool interleaving)
	{
		Interop interop(interleaving);

		interop.ConnectFromOurs();

		interop.loss.enabled = true;

		constexpr uint32_t Count{ 60 };

		for (uint32_t i{ 0 }; i < Count; ++i)
		{
			const size_t size = 1 + (i * 397u) % 3000u;

			interop.ours.association.SendMessage(RTC::SCTP::Message(1, i, Pattern(size, i)), {});
			REQUIRE(interop.peer.Send(1, i, Pattern(size, i + 1000)));
		}

		REQUIRE(interop.Pump(
		  [&]() { return interop.peer.received.size() >= Count && interop.oursReceived.size() >= Count; },
		  60000));

		// Let late retransmissions arrive: nothing is delivered twice.
		interop.Pump([]() { return false; }, 1000);

		REQUIRE(interop.peer.received.size() == Count);
		REQUIRE(interop.oursReceived.size() == Count);

		for (uint32_t i{ 0 }; i < Count; ++i)
		{
			const size_t size = 1 + (i * 397u) % 3000u;

			REQUIRE(interop.peer.received[i].ppid == i);
			REQUIRE(interop.peer.received[i].payload == Pattern(size, i));
			REQUIRE(interop.oursReceived[i].GetPayloadProtocolId() == i);
			REQUIRE(
			  std::vector<uint8_t>(
			    interop.oursReceived[i].GetPayload().begin(), interop.oursReceived[i].GetPayload().end()) ==
			  Pattern(size, i + 1000));
		}

		REQUIRE(interop.ours.association.MakeMetrics()->rtxPacketsCount > 0u);
	}
} // namespace

SCENARIO(
  "SCTP Association: interop with usrsctp: a lossy pipe still delivers every reliable message once and in order over DATA",
  "[sctp][association][usrsctp]")
{
	ExchangeOverLossyPipe(false);
}

SCENARIO(
  "SCTP Association: interop with usrsctp: a lossy pipe still delivers every reliable message once and in order over I-DATA",
  "[sctp][association][usrsctp]")
{
	ExchangeOverLossyPipe(true);
}

namespace
{
	// Pumps (bounded, simulated time) until our association has closed and
	// usrsctp has ended its own, then requires a clean close on both sides.
	void RequireClosedCleanlyOnBothSides(Interop& interop, uint64_t boundMs)
	{
		REQUIRE(interop.Pump(
		  [&]()
		  {
			  return interop.ours.association.GetAssociationState() == AssociationState::CLOSED &&
			         (interop.peer.lost || interop.peer.shutdownComplete);
		  },
		  boundMs));

		REQUIRE(interop.ours.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
		REQUIRE(interop.peer.shutdownComplete);
		REQUIRE(!interop.peer.lost);
	}
} // namespace

SCENARIO(
  "SCTP Association: interop with usrsctp: usrsctp shuts down while a message of ours of several fragments is in flight",
  "[sctp][association][usrsctp]")
{
	Interop interop;

	interop.ConnectFromPeer();

	// Larger than one burst: part of it is on the way, the rest still queued,
	// when usrsctp shuts down. From then on usrsctp acknowledges with SHUTDOWN
	// chunks only.
	const auto payload = Pattern(30000, 9);

	REQUIRE(
	  interop.ours.association.SendMessage(RTC::SCTP::Message(1, 9, std::vector<uint8_t>(payload)), {}) ==
	  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	REQUIRE(interop.ours.listener.HasSentPackets());

	interop.peer.End(false);

	// A few round trips on a lossless pipe; usrsctp's own guard would end it
	// with an ABORT after many seconds.
	RequireClosedCleanlyOnBothSides(interop, 3000);
	REQUIRE(interop.peer.received.size() == 1);
	REQUIRE(interop.peer.received[0].payload == payload);
}

namespace
{
	// The number of messages decides where the pipe's fixed pattern of losses
	// falls against the end of the data, i.e. what is still owed when nothing
	// is in flight.
	void ShutdownWithMessagesQueuedOverLossyPipe(bool interleaving, uint32_t count)
	{
		INFO("messages: " << count);

		Interop interop(interleaving);

		interop.ConnectFromOurs();

		interop.loss.enabled = true;

		for (uint32_t i{ 0 }; i < count; ++i)
		{
			const size_t size = 1 + (i * 397u) % 3000u;

			REQUIRE(
			  interop.ours.association.SendMessage(RTC::SCTP::Message(1, i, Pattern(size, i)), {}) ==
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
		}

		// Most of it is still queued: the shutdown sends it first.
		interop.ours.association.Shutdown();

		RequireClosedCleanlyOnBothSides(interop, 20000);
		REQUIRE(interop.peer.received.size() == count);

		for (uint32_t i{ 0 }; i < count; ++i)
		{
			const size_t size = 1 + (i * 397u) % 3000u;

			REQUIRE(interop.peer.received[i].ppid == i);
			REQUIRE(interop.peer.received[i].payload == Pattern(size, i));
		}
	}
} // namespace

SCENARIO(
  "SCTP Association: interop with usrsctp: shutting down with messages queued over a lossy pipe delivers them all over DATA",
  "[sctp][association][usrsctp]")
{
	for (const uint32_t count : { 40u, 50u })
	{
		ShutdownWithMessagesQueuedOverLossyPipe(false, count);
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: shutting down with messages queued over a lossy pipe delivers them all over I-DATA",
  "[sctp][association][usrsctp]")
{
	for (const uint32_t count : { 40u, 50u })
	{
		ShutdownWithMessagesQueuedOverLossyPipe(true, count);
	}
}

SCENARIO(
  "SCTP Association: interop with usrsctp: a shutdown asked for before the COOKIE ACK completes cleanly",
  "[sctp][association][usrsctp]")
{
	// Our owner shuts down while our COOKIE ECHO (with the first message
	// behind it) is lost, or held back on the way. usrsctp answers anything
	// but a COOKIE ECHO from a peer it has no association with by an ABORT:
	// the handshake must end first (T1-cookie repeats the COOKIE ECHO), then
	// the shutdown, and every message reaches usrsctp.
	for (const bool held : { false, true })
	{
		DYNAMIC_SECTION((held ? "the COOKIE ECHO arrives after one RTO" : "the COOKIE ECHO is lost"))
		{
			Interop interop;
			constexpr uint32_t Count{ 3u };

			for (uint32_t i{ 0u }; i < Count; ++i)
			{
				REQUIRE(
				  interop.ours.association.SendMessage(RTC::SCTP::Message(1, i, Pattern(1000, i)), {}) ==
				  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
			}

			std::vector<uint8_t> heldCookieEcho;
			bool firstCookieEchoTaken{ false };

			interop.dropFromOurs = [&](const std::vector<uint8_t>& bytes)
			{
				if (firstCookieEchoTaken || !packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(bytes))
				{
					return false;
				}

				firstCookieEchoTaken = true;

				if (held)
				{
					heldCookieEcho = bytes;
				}

				return true;
			};

			interop.ours.association.Connect();

			REQUIRE(interop.Pump([&]() { return firstCookieEchoTaken; }, 2000));

			interop.ours.association.Shutdown();

			if (held)
			{
				interop.Pump([]() { return false; }, interop.ours.sctpOptions.initialRtoMs + 200u);

				REQUIRE(!interop.ours.listener.IsConnected());

				usrsctp_conninput(interop.peer.token, heldCookieEcho.data(), heldCookieEcho.size(), 0);
			}

			RequireClosedCleanlyOnBothSides(interop, 20000);

			REQUIRE(!interop.PeerSent<RTC::SCTP::AbortAssociationChunk>());
			REQUIRE(interop.peer.received.size() == Count);

			for (uint32_t i{ 0u }; i < Count; ++i)
			{
				REQUIRE(interop.peer.received[i].ppid == i);
				REQUIRE(interop.peer.received[i].payload == Pattern(1000, i));
			}
		}
	}
}

namespace
{
	// A seeded generator: the same seed draws the same numbers on every
	// platform, which the standard distributions do not promise.
	class SoakRandom
	{
	public:
		explicit SoakRandom(uint64_t seed) : state(Mix(seed))
		{
		}

		uint64_t Next()
		{
			return Mix(this->state++);
		}
		// In [lo, hi].
		uint64_t Between(uint64_t lo, uint64_t hi)
		{
			return lo + Next() % (hi - lo + 1);
		}
		bool Permille(uint64_t permille)
		{
			return Next() % 1000 < permille;
		}

	private:
		uint64_t state;
	};

	struct SoakStream
	{
		uint16_t id;
		// A stream carries ordered or unordered messages, never both: over
		// I-DATA usrsctp takes an unordered I-FORWARD-TSN entry's message ID
		// for the stream's ordered one and aborts the association at the
		// stream's next ordered message (a fault of its own, not one this
		// soak looks for).
		bool unordered;
		// Share of its messages sent partially reliable (maxRetransmissions 0
		// or 1, or a lifetime).
		uint32_t partiallyReliablePermille;
	};

	// What the environment sets instead of the seed.
	struct SoakKnobs
	{
		std::optional<uint32_t> lossPermille;
		std::optional<uint32_t> reorderPermille;
		std::optional<uint64_t> trafficMs;
		std::optional<bool> interleaving;
		// Partially reliable messages on unordered streams over DATA too.
		bool unorderedPartiallyReliableOverData{ false };
		// 1: the wire of each failing seed; 2: of every seed.
		int trace{ 0 };
	};

	struct SoakSettings
	{
		uint64_t seed;
		bool interleaving;
		LossPattern::Seeded loss;
		uint64_t trafficMs;
		// Chance per pump step (StepMs) that messages are sent.
		uint32_t sendPermille;
		std::vector<SoakStream> streams;
	};

	SoakSettings DrawSoakSettings(uint64_t seed, const SoakKnobs& knobs)
	{
		SoakRandom random(seed);
		SoakSettings settings{};

		settings.seed         = seed;
		settings.interleaving = knobs.interleaving.value_or(random.Permille(500));
		settings.loss.seed    = seed;

		const bool reorders = random.Permille(500);

		for (size_t direction{ 0 }; direction < 2; ++direction)
		{
			settings.loss.dropPermille[direction] =
			  knobs.lossPermille.value_or(static_cast<uint32_t>(random.Between(20, 80)));
			settings.loss.holdPermille[direction] =
			  knobs.reorderPermille.value_or(reorders ? static_cast<uint32_t>(random.Between(5, 30)) : 0u);
		}

		settings.trafficMs    = knobs.trafficMs.value_or(random.Between(200, 400) * StepMs);
		settings.sendPermille = static_cast<uint32_t>(random.Between(300, 900));

		const size_t count = random.Between(3, 4);
		constexpr uint32_t PartiallyReliableShares[]{ 0, 250, 500, 1000 };

		while (settings.streams.size() < count)
		{
			const auto id = static_cast<uint16_t>(random.Between(0, 9));

			if (std::any_of(
			      settings.streams.begin(),
			      settings.streams.end(),
			      [id](const SoakStream& stream) { return stream.id == id; }))
			{
				continue;
			}

			const bool unordered = random.Permille(500);
			uint32_t share       = PartiallyReliableShares[random.Between(0, 3)];

			// Over DATA usrsctp mishandles a FORWARD-TSN that comes while it
			// holds later fragments of an unordered message whose first one is
			// missing: it aborts the association ("Illegal message sequence,
			// missing end for MID" naming the new cumulative TSN) at the next
			// unordered DATA of that stream; and when the skipped message was an
			// unordered one of the same stream with fragments received, it
			// acknowledges that stream's later messages of several fragments
			// but never delivers them. Faults of its own (I-DATA and ordered
			// streams are not affected). With no unordered message abandoned
			// over DATA the first needs a FORWARD-TSN of an ordered stream
			// exactly then, rare at the soak's losses; the second cannot occur.
			if (!settings.interleaving && unordered && !knobs.unorderedPartiallyReliableOverData)
			{
				share = 0;
			}

			settings.streams.push_back(SoakStream{ id, unordered, share });
		}

		return settings;
	}

	std::string Describe(const SoakSettings& settings)
	{
		std::string text = std::string(settings.interleaving ? "I-DATA" : "DATA") + ", loss " +
		                   std::to_string(settings.loss.dropPermille[0]) + "/" +
		                   std::to_string(settings.loss.dropPermille[1]) + " permille, reorder " +
		                   std::to_string(settings.loss.holdPermille[0]) + "/" +
		                   std::to_string(settings.loss.holdPermille[1]) + " permille, " +
		                   std::to_string(settings.trafficMs) + " ms, streams";

		for (const auto& stream : settings.streams)
		{
			text += " " + std::to_string(stream.id) + (stream.unordered ? "U" : "O") + "/pr" +
			        std::to_string(stream.partiallyReliablePermille);
		}

		return text;
	}

	// A message we handed to the association.
	struct SoakMessage
	{
		uint16_t streamId;
		size_t size;
		bool reliable;
		// How many resets of its stream we had asked for before it.
		size_t epoch;
	};

	// TSNs of ours relative to our initial TSN, so that a trace reads alike
	// from run to run.
	struct WireDescriber
	{
		std::string Tsn(uint32_t tsn) const
		{
			return this->initialTsn.has_value()
			         ? "+" + std::to_string(static_cast<int32_t>(tsn - this->initialTsn.value()))
			         : std::to_string(tsn);
		}

		std::string ErrorCauses(const RTC::SCTP::Chunk& chunk) const
		{
			std::string text;

			for (auto it = chunk.ErrorCausesBegin(); it != chunk.ErrorCausesEnd(); ++it)
			{
				text += " [" + RTC::SCTP::ErrorCause::ErrorCauseCodeToString((*it)->GetCode());

				if (const auto* violation = dynamic_cast<const RTC::SCTP::ProtocolViolationErrorCause*>(*it))
				{
					text += ": " + std::string(
					                 reinterpret_cast<const char*>(violation->GetAdditionalInformation()),
					                 violation->GetAdditionalInformationLength());
				}

				text += "]";
			}

			return text;
		}

		std::string Packet(const std::vector<uint8_t>& bytes) const
		{
			const auto packet = parsePacket(bytes);
			std::string text;

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				const auto* chunk = *it;

				if (!text.empty())
				{
					text += " | ";
				}

				text += RTC::SCTP::Chunk::ChunkTypeToString(chunk->GetType());

				if (const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(chunk))
				{
					text += " tsn " + Tsn(data->GetTsn()) + " s" + std::to_string(data->GetStreamId()) + " " +
					        (data->GetU() ? "U" : "") + (data->GetB() ? "B" : "") + (data->GetE() ? "E" : "") +
					        (data->GetI() ? "I" : "");

					if (this->interleaving)
					{
						text += " mid " + std::to_string(data->GetMessageId()) + " fsn/ppid " +
						        std::to_string(
						          data->GetB() ? data->GetPayloadProtocolId() : data->GetFragmentSequenceNumber());
					}
					else
					{
						text += " ssn " + std::to_string(data->GetStreamSequenceNumber()) + " ppid " +
						        std::to_string(data->GetPayloadProtocolId());
					}

					text += " len " + std::to_string(data->GetUserDataPayloadLength());
				}
				else if (const auto* sack = dynamic_cast<const RTC::SCTP::SackChunk*>(chunk))
				{
					text += " cum " + Tsn(sack->GetCumulativeTsnAck());

					for (const auto& block : sack->GetGapAckBlocks())
					{
						text += " gap " + std::to_string(block.start) + "-" + std::to_string(block.end);
					}

					if (sack->GetNumberOfDuplicateTsns() != 0)
					{
						text += " dups " + std::to_string(sack->GetNumberOfDuplicateTsns());
					}
				}
				else if (const auto* forwardTsn = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(chunk))
				{
					text += " new cum " + Tsn(forwardTsn->GetNewCumulativeTsn());

					for (const auto& skipped : forwardTsn->GetSkippedStreams())
					{
						text += " s" + std::to_string(skipped.streamId) +
						        (this->interleaving ? std::string(skipped.unordered ? " U mid " : " mid ") +
						                                std::to_string(skipped.mid)
						                            : " ssn " + std::to_string(skipped.ssn));
					}
				}
				else if (const auto* reConfig = dynamic_cast<const RTC::SCTP::ReConfigChunk*>(chunk))
				{
					for (auto p = reConfig->ParametersBegin(); p != reConfig->ParametersEnd(); ++p)
					{
						if (const auto* request = dynamic_cast<const RTC::SCTP::OutgoingSsnResetRequestParameter*>(*p))
						{
							text += " [outgoing reset req " +
							        std::to_string(request->GetReconfigurationRequestSequenceNumber()) + " last tsn " +
							        Tsn(request->GetSenderLastAssignedTsn()) + " streams";

							for (const auto streamId : request->GetStreamIds())
							{
								text += " " + std::to_string(streamId);
							}

							text += "]";
						}
						else if (
						  const auto* response = dynamic_cast<const RTC::SCTP::ReconfigurationResponseParameter*>(*p))
						{
							text += " [response " + std::to_string(response->GetReconfigurationResponseSequenceNumber()) +
							        " " + RTC::SCTP::ReconfigurationResponseParameter::Result2String.at(response->GetResult()) +
							        "]";
						}
						else
						{
							text += " [" + RTC::SCTP::Parameter::ParameterTypeToString((*p)->GetType()) + "]";
						}
					}
				}
				else if (chunk->CanHaveErrorCauses())
				{
					text += ErrorCauses(*chunk);
				}
			}

			return text;
		}

		bool interleaving;
		std::optional<uint32_t> initialTsn;
	};

	struct SoakResult
	{
		// (kind, what), in the order found.
		std::vector<std::pair<std::string, std::string>> failures;
		size_t messagesSent{ 0 };
		size_t messagesStarted{ 0 };
		size_t messagesDelivered{ 0 };
		size_t resetsPerformed{ 0 };
		size_t forwardTsns{ 0 };
		// Of those, the ones that stop inside an abandoned message's span, at
		// another message's TSN (I-DATA): not a fault.
		size_t forwardTsnsAtInterleavedTsns{ 0 };
		size_t packetsLost{ 0 };
		// DATA or I-DATA chunks of messages with a lifetime that left, and of
		// those, how long after the lifetime ended each late one left (ms).
		size_t lifetimeChunksSent{ 0 };
		std::vector<uint64_t> lateByMs;
		std::vector<std::string> trace;
	};

	// A late chunk in words, times counted from `startMs`.
	std::string Describe(const LateChunk& chunk, const WireDescriber& describer, uint64_t startMs)
	{
		return std::string(chunk.iData ? "I-DATA" : "DATA") + " TSN " + describer.Tsn(chunk.tsn) + " (" +
		       (chunk.copy == 0 ? std::string("first transmission") : "copy " + std::to_string(chunk.copy)) +
		       ") of ppid " + std::to_string(chunk.ppid) + " on stream " + std::to_string(chunk.streamId) +
		       ", handed over at " + std::to_string(chunk.handedMs - startMs) + " ms with a lifetime of " +
		       std::to_string(chunk.lifetimeMs) + " ms, left at " + std::to_string(chunk.leftMs - startMs) + " ms, " +
		       std::to_string(chunk.leftMs - chunk.handedMs - chunk.lifetimeMs) + " ms after its lifetime ended";
	}

	// Only while the pipe loses packets; afterwards the flush.
	constexpr uint64_t SoakResetMinIntervalMs{ 300 };
	constexpr uint64_t SoakResetMaxIntervalMs{ 700 };
	// The flush waits this long at most for everything to settle (a lost
	// packet's T3-rtx may have backed off to several seconds by then), then
	// this long more for anything late: a message or a reset usrsctp would
	// deliver or perform again.
	constexpr uint64_t SoakFlushLimitMs{ 60000 };
	constexpr uint64_t SoakQuietMs{ 3000 };

	SoakResult RunSoakSeed(const SoakSettings& settings, int trace)
	{
		SoakResult result;
		const auto fail = [&result](const std::string& kind, const std::string& what)
		{ result.failures.emplace_back(kind, what); };

		Interop interop(settings.interleaving);

		interop.ConnectFromOurs();

		const auto metrics = interop.ours.association.MakeMetrics();

		REQUIRE(metrics->usesMessageInterleaving == settings.interleaving);
		REQUIRE(metrics->usesPartialReliability);

		// Traffic draws of their own, apart from the settings'.
		SoakRandom random(Mix(settings.seed) ^ 0x5A5A5A5A5A5A5A5Aull);
		const uint64_t startMs = interop.ours.nowMs;
		std::map<uint32_t, SoakMessage> messages;
		std::map<uint16_t, size_t> resetsAsked;
		uint32_t nextPpid{ 1 };
		uint64_t nextResetMs = startMs + random.Between(SoakResetMinIntervalMs, SoakResetMaxIntervalMs);
		bool traffic{ true };
		bool peerAborted{ false };
		// An error our owner heard while the association was up (one after
		// usrsctp's ABORT, on a packet of it, is no fault).
		bool erroredWhileUp{ false };
		// TSNs counted from our first, as the wire reader counts them.
		WireDescriber describer{
			settings.interleaving,
			parsePacket(interop.fromOurs.front())->GetFirstChunkOfType<RTC::SCTP::InitChunk>()->GetInitialTsn()
		};
		size_t performedCallsSeen{ 0 };
		std::map<uint16_t, size_t> peerResetsSeen;

		const auto note = [&](const std::string& line)
		{
			if (trace > 0)
			{
				result.trace.push_back("  " + std::to_string(interop.ours.nowMs - startMs) + " ms " + line);
			}
		};

		// usrsctp's error causes may name TSNs as they are.
		note("ours: initial TSN " + std::to_string(describer.initialTsn.value()));

		interop.lifetimes.onLate = [&](const LateChunk& chunk)
		{ note("ours: past its lifetime: " + Describe(chunk, describer, startMs)); };

		// Our owner's and usrsctp's application's reset events, as they come.
		const auto noteResets = [&]()
		{
			if (trace == 0)
			{
				return;
			}

			const auto& calls = interop.ours.listener.GetStreamsResetPerformedCalls();

			for (; performedCallsSeen < calls.size(); ++performedCallsSeen)
			{
				std::string streams;

				for (const auto streamId : calls[performedCallsSeen])
				{
					streams += " " + std::to_string(streamId);
				}

				note("ours: reset performed, streams" + streams);
			}

			for (const auto& [streamId, after] : interop.peer.incomingResetsAfter)
			{
				for (auto& seen = peerResetsSeen[streamId]; seen < after.size(); ++seen)
				{
					note(
					  "usrsctp: incoming reset of stream " + std::to_string(streamId) + " after its " +
					  std::to_string(after[seen]) + " messages");
				}
			}
		};

		interop.onForward = [&](bool toPeer, const std::vector<uint8_t>& bytes, const char* fate)
		{
			const bool lost = std::strcmp(fate, "lost") == 0;

			erroredWhileUp |= !peerAborted && interop.ours.listener.HasErrored();

			result.packetsLost += lost ? 1 : 0;

			if (!toPeer && packetHasChunkOfType<RTC::SCTP::AbortAssociationChunk>(bytes))
			{
				peerAborted = true;
			}

			if (trace > 0)
			{
				noteResets();
				note(
				  std::string(toPeer ? "ours -> usrsctp " : "usrsctp -> ours ") + (*fate ? "(" : "") + fate +
				  (*fate ? ") " : "") + describer.Packet(bytes));
			}
		};

		const auto resetPending = [&](uint16_t streamId)
		{
			return resetsAsked[streamId] > interop.ours.listener.CountStreamsResetOutcomesForStreamId(streamId);
		};

		const auto send = [&](const SoakStream& stream)
		{
			const uint32_t ppid = nextPpid++;
			const uint64_t sizeKind = random.Between(0, 99);
			const size_t size = sizeKind < 45   ? random.Between(1, 100)
			                    : sizeKind < 80 ? random.Between(101, 1100)
			                                    : random.Between(1200, 4500);
			RTC::SCTP::SendMessageOptions options;
			std::string how;

			options.unordered = stream.unordered;
			// Tells which messages our association abandons.
			options.lifecycleId = ppid;

			const bool reliable = !random.Permille(stream.partiallyReliablePermille);

			if (!reliable)
			{
				switch (random.Between(0, 2))
				{
					case 0:
					case 1:
					{
						options.maxRetransmissions = static_cast<uint16_t>(random.Between(0, 1));
						how = ", max rtx " + std::to_string(options.maxRetransmissions.value());

						break;
					}

					default:
					{
						options.lifetimeMs = random.Between(50, 500);
						how = ", lifetime " + std::to_string(options.lifetimeMs.value()) + " ms";

						break;
					}
				}
			}

			// PPIDs are unique: the lifetime watch tells messages apart by them.
			if (
			  interop.SendMessage(RTC::SCTP::Message(stream.id, ppid, Pattern(size, ppid)), options) !=
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS)
			{
				fail("send refused", "ppid " + std::to_string(ppid));

				return;
			}

			messages[ppid] = SoakMessage{ stream.id, size, reliable, resetsAsked[stream.id] };
			++result.messagesSent;

			note(
			  "ours: send ppid " + std::to_string(ppid) + " on stream " + std::to_string(stream.id) + ", " +
			  std::to_string(size) + " bytes" + how);
		};

		interop.onStep = [&]()
		{
			erroredWhileUp |= !peerAborted && interop.ours.listener.HasErrored();

			noteResets();

			if (!traffic)
			{
				return;
			}

			if (random.Permille(settings.sendPermille))
			{
				const uint64_t burst = random.Permille(30) ? random.Between(5, 15) : 1;

				for (uint64_t i{ 0 }; i < burst; ++i)
				{
					send(settings.streams[random.Between(0, settings.streams.size() - 1)]);
				}
			}

			if (interop.ours.nowMs < nextResetMs)
			{
				return;
			}

			nextResetMs += random.Between(SoakResetMinIntervalMs, SoakResetMaxIntervalMs);

			// A stream is reset again only once its last reset is over, as an
			// application reopening a channel on its id would.
			std::vector<uint16_t> idle;

			for (const auto& stream : settings.streams)
			{
				if (!resetPending(stream.id))
				{
					idle.push_back(stream.id);
				}
			}

			std::vector<uint16_t> chosen;
			const uint64_t count = random.Permille(300) ? 2 : 1;

			while (!idle.empty() && chosen.size() < count)
			{
				const size_t index = random.Between(0, idle.size() - 1);

				chosen.push_back(idle[index]);
				idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(index));
			}

			if (chosen.empty())
			{
				return;
			}

			std::string streams;

			for (const auto streamId : chosen)
			{
				streams += " " + std::to_string(streamId);
			}

			note("ours: ResetStreams," + streams);

			if (interop.ours.association.ResetStreams(chosen) != RTC::SCTP::Types::ResetStreamsStatus::PERFORMED)
			{
				fail("reset refused", "streams" + streams);

				return;
			}

			for (const auto streamId : chosen)
			{
				++resetsAsked[streamId];
			}
		};

		// Either side gave up: pumping on would only wait (usrsctp without an
		// association makes the pump follow the real clock).
		const auto ended = [&]()
		{
			return peerAborted || interop.peer.lost || interop.ours.listener.HasFailed() ||
			       interop.ours.association.GetAssociationState() != AssociationState::CONNECTED;
		};

		interop.loss.seeded  = settings.loss;
		interop.loss.enabled = true;

		interop.Pump(ended, settings.trafficMs);

		traffic              = false;
		interop.loss.enabled = false;

		// Everything sent and acknowledged (FORWARD-TSNs too), every reset
		// answered.
		const auto settled = [&]()
		{
			if (
			  interop.ours.association.GetTotalBufferedAmount() != 0 ||
			  interop.ours.association.MakeMetrics()->unackDataCount != 0)
			{
				return false;
			}

			return std::none_of(
			  settings.streams.begin(),
			  settings.streams.end(),
			  [&](const SoakStream& stream) { return resetPending(stream.id); });
		};

		const bool didSettle = interop.Pump([&]() { return ended() || settled(); }, SoakFlushLimitMs) && !ended();

		if (!ended())
		{
			interop.Pump(ended, SoakQuietMs);
		}

		erroredWhileUp |= !peerAborted && interop.ours.listener.HasErrored();

		const bool alive = !ended();

		// What either side sent as it gave up (usrsctp's ABORT) still goes
		// over the pipe, lossless now.
		if (!alive)
		{
			interop.Pump([]() { return false; }, 0);
		}

		noteResets();

		// Neither side gave up.
		for (const auto& bytes : interop.fromPeer)
		{
			const auto packet = parsePacket(bytes);

			if (const auto* abort = packet->GetFirstChunkOfType<RTC::SCTP::AbortAssociationChunk>())
			{
				fail("usrsctp ABORT", std::string("ABORT") + describer.ErrorCauses(*abort));
			}
		}

		if (interop.peer.lost)
		{
			fail("usrsctp lost the association", "SCTP_COMM_LOST");
		}
		else if (const auto status = interop.peer.Status(); !status.has_value() || status->sstat_state != SCTP_ESTABLISHED)
		{
			fail("usrsctp lost the association", "not established at the end");
		}

		// Our association ends on usrsctp's ABORT, as it should.
		if (interop.ours.listener.HasFailed())
		{
			fail("ours failed", interop.ours.listener.GetFailedErrorMessage());
		}
		else if (!peerAborted && interop.ours.association.GetAssociationState() != AssociationState::CONNECTED)
		{
			fail("ours failed", "not connected at the end");
		}

		if (erroredWhileUp)
		{
			fail("ours reported an error", interop.ours.listener.GetErroredErrorMessage());
		}

		// usrsctp performed each request at once.
		for (const auto& [responseNumber, outcome] : ReadPeerReconfigResponses(interop.fromPeer))
		{
			if (outcome == ReconfigResult::IN_PROGRESS)
			{
				fail("IN_PROGRESS", "response " + std::to_string(responseNumber));
			}
			else if (outcome != ReconfigResult::SUCCESS_PERFORMED)
			{
				fail(
				  "reset not performed by usrsctp",
				  "response " + std::to_string(responseNumber) + " " +
				    RTC::SCTP::ReconfigurationResponseParameter::Result2String.at(outcome));
			}
		}

		// Each reset performed once at usrsctp, no more, no fewer than ours.
		std::set<uint16_t> resetStreams;

		for (const auto& [streamId, asked] : resetsAsked)
		{
			resetStreams.insert(streamId);
		}

		for (const auto& [streamId, after] : interop.peer.incomingResetsAfter)
		{
			resetStreams.insert(streamId);
		}

		for (const auto streamId : resetStreams)
		{
			const size_t atPeer =
			  interop.peer.incomingResetsAfter.contains(streamId) ? interop.peer.incomingResetsAfter.at(streamId).size() : 0;
			const size_t performed = interop.ours.listener.CountStreamsResetPerformedForStreamId(streamId);
			const std::string counts = "stream " + std::to_string(streamId) + ": usrsctp " + std::to_string(atPeer) +
			                           ", ours performed " + std::to_string(performed) + ", asked " +
			                           std::to_string(resetsAsked[streamId]);

			// Once the association is gone, usrsctp may have performed a reset
			// whose answer never came back (the close reports it failed).
			const size_t unanswered = alive ? 0 : resetsAsked[streamId] - performed;

			result.resetsPerformed += performed;

			if (atPeer > performed + unanswered)
			{
				fail("reset performed again by usrsctp", counts);
			}
			else if (atPeer < performed)
			{
				fail("reset missed by usrsctp", counts);
			}

			// A close reports the resets it cut short failed.
			if (alive && interop.ours.listener.CountStreamsResetFailedForStreamId(streamId) != 0)
			{
				fail("reset failed", counts);
			}

			if (alive && resetPending(streamId))
			{
				fail("reset unanswered", counts);
			}
		}

		// What usrsctp's application got: our messages, whole, once, on their
		// streams; ordered ones in order between two resets; each in the
		// numbering it was sent in.
		std::set<uint32_t> delivered;
		std::map<uint16_t, size_t> deliveredOnStream;
		std::map<uint16_t, std::pair<size_t, uint32_t>> lastOrdered;

		for (const auto& message : interop.peer.received)
		{
			const std::string what = "ppid " + std::to_string(message.ppid) + ", " +
			                         std::to_string(message.payload.size()) + " bytes on stream " +
			                         std::to_string(message.streamId);
			const auto it = messages.find(message.ppid);

			if (
			  it == messages.end() || it->second.streamId != message.streamId ||
			  message.payload != Pattern(it->second.size, message.ppid))
			{
				fail("not a message we sent", what);

				continue;
			}

			const auto& stream = *std::find_if(
			  settings.streams.begin(),
			  settings.streams.end(),
			  [&](const SoakStream& candidate) { return candidate.id == message.streamId; });

			if (message.unordered != stream.unordered)
			{
				fail("not a message we sent", what + (message.unordered ? ", unordered" : ", ordered"));
			}

			if (!delivered.insert(message.ppid).second)
			{
				fail("delivered twice", what);

				continue;
			}

			const size_t index = deliveredOnStream[message.streamId]++;
			size_t epoch{ 0 };

			if (interop.peer.incomingResetsAfter.contains(message.streamId))
			{
				for (const auto after : interop.peer.incomingResetsAfter.at(message.streamId))
				{
					epoch += after <= index ? 1 : 0;
				}
			}

			if (epoch != it->second.epoch)
			{
				fail(
				  "delivered across a reset",
				  what + " sent after " + std::to_string(it->second.epoch) + " resets, delivered after " +
				    std::to_string(epoch));
			}

			if (!stream.unordered)
			{
				const auto last = lastOrdered.find(message.streamId);

				if (last != lastOrdered.end() && last->second.first == epoch && last->second.second > message.ppid)
				{
					fail("out of order", what + " after ppid " + std::to_string(last->second.second));
				}

				lastOrdered[message.streamId] = { epoch, message.ppid };
			}
		}

		result.messagesDelivered = delivered.size();

		// Every reliable message that began to leave arrived.
		const auto wire = ReadOurWire(interop.fromOurs, settings.interleaving);

		result.forwardTsns = wire.forwardTsns.size();

		for (const auto& sent : wire.messages)
		{
			if (sent.ppid == 0)
			{
				fail("message without its first fragment on the wire", "stream " + std::to_string(sent.streamId));

				continue;
			}

			++result.messagesStarted;

			if (alive && messages.at(sent.ppid).reliable && !delivered.contains(sent.ppid))
			{
				fail("reliable message not delivered", Describe(sent));
			}
		}

		if (alive && !didSettle)
		{
			fail(
			  "not settled after the flush",
			  std::to_string(interop.ours.association.GetTotalBufferedAmount()) + " bytes buffered, " +
			    std::to_string(interop.ours.association.MakeMetrics()->unackDataCount) + " chunks unacknowledged");
		}

		if (!interop.peer.partial.empty())
		{
			fail("part of a message delivered", "stream " + std::to_string(interop.peer.partial.begin()->first));
		}

		// Abandoned: our owner heard the message expire.
		std::set<uint64_t> abandoned;

		for (const auto& [lifecycleId, kind] : interop.ours.listener.GetLifecycleEvents())
		{
			if (
			  kind == mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind::EXPIRED ||
			  kind == mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind::EXPIRED_MAYBE_DELIVERED)
			{
				abandoned.insert(lifecycleId);
			}
		}

		// A FORWARD-TSN stops where the chunks it may skip (abandoned ones,
		// RFC 3758 section 3.5 C2) end. The fragments of one abandoned message
		// are abandoned together, so one that stops between two TSNs of the
		// same abandoned message cuts it: over DATA, where a message's TSNs are
		// consecutive, that is every stop inside one. Over I-DATA a stop at
		// another stream's TSN (gap-acknowledged, not abandoned) inside an
		// abandoned message's span is what the RFC asks, and the entry's
		// message ID tells usrsctp to drop the fragments beyond it: those stops
		// are counted, not failed.
		for (const auto cumulativeTsn : wire.forwardTsns)
		{
			const auto at   = wire.messageOfTsn.find(cumulativeTsn);
			const auto next = wire.messageOfTsn.find(cumulativeTsn + 1);

			if (
			  at != wire.messageOfTsn.end() && next != wire.messageOfTsn.end() && at->second == next->second &&
			  abandoned.contains(wire.messages[at->second].ppid))
			{
				fail(
				  "FORWARD-TSN inside an abandoned message",
				  "new cumulative TSN " + std::to_string(cumulativeTsn) + " inside " +
				    Describe(wire.messages[at->second]));
			}
		}

		result.forwardTsnsAtInterleavedTsns =
		  ForwardTsnsInsideMessages(
		    wire, [&abandoned](const SentMessage& message) { return abandoned.contains(message.ppid); })
		    .size();

		// No chunk of a message with a lifetime left after it ended.
		result.lifetimeChunksSent = interop.lifetimes.chunksChecked;

		for (const auto& chunk : interop.lifetimes.late)
		{
			result.lateByMs.push_back(chunk.leftMs - chunk.handedMs - chunk.lifetimeMs);
			fail("chunk sent after its message's lifetime", Describe(chunk, describer, startMs));
		}

		for (const auto tsn : interop.lifetimes.unattributed)
		{
			fail("chunk of no message the lifetime watch knows", "TSN " + describer.Tsn(tsn));
		}

		return result;
	}

	// One line: each kind of failure once, how often, and its first case.
	std::string DescribeFailures(const SoakResult& result)
	{
		std::vector<std::string> kinds;
		std::map<std::string, std::pair<size_t, std::string>> byKind;

		for (const auto& [kind, what] : result.failures)
		{
			if (!byKind.contains(kind))
			{
				kinds.push_back(kind);
				byKind[kind] = { 0, what };
			}

			++byKind[kind].first;
		}

		std::string text;

		for (const auto& kind : kinds)
		{
			text += (text.empty() ? "" : "; ") + kind + " x" + std::to_string(byKind[kind].first) + " (" +
			        byKind[kind].second + ")";
		}

		return text;
	}

	std::optional<uint64_t> KnobFromEnvironment(const char* name)
	{
		const char* value = std::getenv(name);

		if (!value || !*value)
		{
			return std::nullopt;
		}

		return std::strtoull(value, nullptr, 10);
	}
} // namespace

// A few seeds of the soak below, in the normal run: each ends with
// usrsctp's application having seen what the soak requires. Among the seeds
// that catch a reset rule sending requests while data is in flight: usrsctp
// answers IN_PROGRESS, performs a reset twice, delivers a message of the
// stream's old numbering after its reset, aborts the association, or never
// delivers unordered data. Seeds 17 (DATA) and 372 (I-DATA) catch an
// association that sends a chunk again after its message's lifetime ended
// because it sits behind one still allowed to go: by T3-rtx, behind one with
// a retransmission left, and by fast retransmission, behind a reliable one.
SCENARIO(
  "SCTP Association: interop with usrsctp: stream resets while messages flow over a lossy pipe, a few seeds",
  "[sctp][association][usrsctp]")
{
	SoakResult totals;
	std::set<bool> interleavings;

	for (const uint64_t seed : { 3u, 17u, 198u, 347u, 372u, 564u, 999u })
	{
		const auto settings = DrawSoakSettings(seed, {});
		const auto result   = RunSoakSeed(settings, 0);

		INFO("seed " << seed << " (" << Describe(settings) << "): " << DescribeFailures(result));

		CHECK(result.failures.empty());
		// Each seed does what the oracle judges.
		CHECK(result.resetsPerformed > 0);
		CHECK(result.packetsLost > 0);
		CHECK(result.messagesStarted > 0);

		interleavings.insert(settings.interleaving);
		totals.forwardTsns += result.forwardTsns;
		totals.lifetimeChunksSent += result.lifetimeChunksSent;
	}

	REQUIRE(interleavings.size() == 2);
	REQUIRE(totals.forwardTsns > 0);
	// The lifetime watch judged chunks.
	REQUIRE(totals.lifetimeChunksSent > 0);
}

// A seeded soak of our association sending to usrsctp over a lossy pipe
// while resetting streams; it prints one line per failing seed and a
// summary. Knobs (environment):
//   SV_SOAK_SEEDS=first-last    seeds to run (default 1-200)
//   SV_SOAK_LOSS_PERMILLE=n     loss both ways instead of the seed's 20-80
//   SV_SOAK_REORDER_PERMILLE=n  packets held behind the next instead of the seed's
//   SV_SOAK_TRAFFIC_MS=n        simulated ms of traffic (default 2000-4000)
//   SV_SOAK_IDATA=0|1           DATA or I-DATA for every seed
//   SV_SOAK_DATA_UNORDERED_PR=1 partially reliable messages on unordered
//                               streams over DATA too (usrsctp gets some wrong)
//   SV_SOAK_TRACE=1|2           the wire of each failing seed (2: of every seed)
//   build/solvarien-worker-test "[usrsctp-soak]"
SCENARIO("SCTP Association: interop with usrsctp: seeded soak of resets over a lossy pipe", "[.][usrsctp-soak]")
{
	uint64_t first{ 1 };
	uint64_t last{ 200 };

	if (const char* seeds = std::getenv("SV_SOAK_SEEDS"); seeds && *seeds)
	{
		char* end{ nullptr };

		first = std::strtoull(seeds, &end, 10);
		last  = (end && *end == '-') ? std::strtoull(end + 1, nullptr, 10) : first;
	}

	SoakKnobs knobs;

	if (const auto value = KnobFromEnvironment("SV_SOAK_LOSS_PERMILLE"))
	{
		knobs.lossPermille = static_cast<uint32_t>(value.value());
	}

	if (const auto value = KnobFromEnvironment("SV_SOAK_REORDER_PERMILLE"))
	{
		knobs.reorderPermille = static_cast<uint32_t>(value.value());
	}

	if (const auto value = KnobFromEnvironment("SV_SOAK_TRAFFIC_MS"))
	{
		knobs.trafficMs = value.value();
	}

	if (const auto value = KnobFromEnvironment("SV_SOAK_IDATA"))
	{
		knobs.interleaving = value.value() != 0;
	}

	knobs.unorderedPartiallyReliableOverData = KnobFromEnvironment("SV_SOAK_DATA_UNORDERED_PR").value_or(0) != 0;

	knobs.trace = static_cast<int>(KnobFromEnvironment("SV_SOAK_TRACE").value_or(0));

	size_t failedSeeds{ 0 };
	std::map<std::string, size_t> seedsByKind;
	SoakResult totals;

	for (uint64_t seed{ first }; seed <= last; ++seed)
	{
		const auto settings = DrawSoakSettings(seed, knobs);
		const auto result   = RunSoakSeed(settings, knobs.trace);

		totals.messagesSent += result.messagesSent;
		totals.messagesStarted += result.messagesStarted;
		totals.messagesDelivered += result.messagesDelivered;
		totals.resetsPerformed += result.resetsPerformed;
		totals.forwardTsns += result.forwardTsns;
		totals.forwardTsnsAtInterleavedTsns += result.forwardTsnsAtInterleavedTsns;
		totals.packetsLost += result.packetsLost;
		totals.lifetimeChunksSent += result.lifetimeChunksSent;
		totals.lateByMs.insert(totals.lateByMs.end(), result.lateByMs.begin(), result.lateByMs.end());

		if (!result.failures.empty())
		{
			++failedSeeds;

			std::set<std::string> kinds;

			for (const auto& failure : result.failures)
			{
				kinds.insert(failure.first);
			}

			for (const auto& kind : kinds)
			{
				++seedsByKind[kind];
			}

			std::printf(
			  "seed %" PRIu64 " FAILED (%s): %s\n", seed, Describe(settings).c_str(), DescribeFailures(result).c_str());
		}

		if (knobs.trace == 2 || (knobs.trace == 1 && !result.failures.empty()))
		{
			std::printf("seed %" PRIu64 " wire (%s):\n", seed, Describe(settings).c_str());

			for (const auto& line : result.trace)
			{
				std::printf("%s\n", line.c_str());
			}

			for (const auto& [kind, what] : result.failures)
			{
				std::printf("  failed: %s (%s)\n", kind.c_str(), what.c_str());
			}
		}

		std::fflush(stdout);
	}

	std::string byKind;

	for (const auto& [kind, count] : seedsByKind)
	{
		byKind += (byKind.empty() ? "" : ", ") + kind + ": " + std::to_string(count);
	}

	std::printf(
	  "usrsctp soak: seeds %" PRIu64 "-%" PRIu64 ": %" PRIu64 " run, %zu failed%s%s; %zu messages sent, %zu began to "
	  "leave, %zu delivered; %zu resets performed; %zu FORWARD-TSNs (%zu stop inside an abandoned message at "
	  "another's TSN); %zu packets lost\n",
	  first,
	  last,
	  last - first + 1,
	  failedSeeds,
	  byKind.empty() ? "" : " (seeds by kind: ",
	  byKind.empty() ? "" : (byKind + ")").c_str(),
	  totals.messagesSent,
	  totals.messagesStarted,
	  totals.messagesDelivered,
	  totals.resetsPerformed,
	  totals.forwardTsns,
	  totals.forwardTsnsAtInterleavedTsns,
	  totals.packetsLost);

	std::sort(totals.lateByMs.begin(), totals.lateByMs.end());

	std::printf(
	  "usrsctp soak: %zu chunks of messages with a lifetime sent, %zu after the lifetime ended",
	  totals.lifetimeChunksSent,
	  totals.lateByMs.size());

	if (!totals.lateByMs.empty())
	{
		std::printf(
		  " (ms after it: min %" PRIu64 ", median %" PRIu64 ", max %" PRIu64 ")",
		  totals.lateByMs.front(),
		  totals.lateByMs[totals.lateByMs.size() / 2],
		  totals.lateByMs.back());
	}

	std::printf("\n");
	std::fflush(stdout);

	CHECK(failedSeeds == 0);
}
