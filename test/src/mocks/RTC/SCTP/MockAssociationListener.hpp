/*
 * Collects what an association reports through its listener interface and turns it into answers a
 * check can query. Callbacks store what they are told in flags, counters, sets and queues, and the
 * const getters read these back. The two Consume methods differ: they take the oldest sent packet
 * or received message out of its queue. Two public fields work in the other direction and decide
 * what the callbacks that return a bool answer. No method resets the counters, so they cover the
 * object's whole life.
 */
#ifndef SV_MOCKS_RTC_SCTP_MOCK_ASSOCIATION_LISTENER_HPP
#define SV_MOCKS_RTC_SCTP_MOCK_ASSOCIATION_LISTENER_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mocks
{
	namespace RTC
	{
		namespace SCTP
		{
			// Records whatever the code under check tells its owner. It never
			// calls back and verifies nothing: the checks read it back.
			class MockAssociationListener : public ::RTC::SCTP::AssociationListenerInterface
			{
			public:
				using ErrorKind = ::RTC::SCTP::Types::ErrorKind;

				// An expiry has two kinds here, because the callback's `maybeDelivered` flag is
				// folded into the event and the list needs no extra field.
				enum class LifecycleEventKind : uint8_t
				{
					FULLY_SENT              = 0,
					EXPIRED                 = 1,
					EXPIRED_MAYBE_DELIVERED = 2,
					DELIVERED               = 3,
					END                     = 4
				};

				// (lifecycle id, what happened to it), in the order told.
				using LifecycleEvent = std::pair<uint64_t, LifecycleEventKind>;

			public:
				bool OnAssociationSendData(const uint8_t* data, size_t len) override
				{
					// The bytes are copied, as `data` is only a borrowed pointer. The packet is
					// recorded before the result is returned, so it also appears in the queue when
					// `sendDataResult` is false and the caller is told that sending failed.
					this->sentPackets.emplace_back(data, data + len);

					return this->sendDataResult;
				}
				void OnAssociationConnecting() override
				{
				}
				void OnAssociationConnected() override
				{
					this->connected = true;
					// The flag shows the present state while the counter keeps growing: connected,
					// closed and connected again gives 2 events with `connected` true.
					++this->connectedEvents;
				}
				void OnAssociationFailed(ErrorKind errorKind, std::string_view message) override
				{
					this->connected          = false;
					// Stays true from here on, even if the association connects later; a second
					// failure replaces the kind and the message.
					this->failed             = true;
					this->failedErrorKind    = errorKind;
					// Assigning to a std::string copies the text, which matters because a
					// string_view does not keep its characters alive.
					this->failedErrorMessage = message;
				}
				void OnAssociationClosed(ErrorKind errorKind, std::string_view message) override
				{
					this->connected          = false;
					this->closed             = true;
					this->closedErrorKind    = errorKind;
					this->closedErrorMessage = message;
				}
				void OnAssociationRestarted() override
				{
					// `connected` is left as it was, and a restart does not add to
					// `connectedEvents`.
					this->restarted = true;
				}
				// A non-fatal error leaves the association's state alone, so it
				// does not touch `connected`.
				void OnAssociationError(ErrorKind errorKind, std::string_view message) override
				{
					this->errored             = true;
					this->erroredErrorKind    = errorKind;
					this->erroredErrorMessage = message;
				}
				void OnAssociationMessageReceived(::RTC::SCTP::Message message) override
				{
					this->receivedMessages.push_back(std::move(message));
				}
				void OnAssociationStreamsResetPerformed(std::span<const uint16_t> streamIds) override
				{
					// Keeps the grouping of each call, which the per-stream counts lose. A call
					// with no stream ids still adds an empty entry here but changes no count.
					this->streamsResetPerformedCalls.emplace_back(streamIds.begin(), streamIds.end());

					for (const auto streamId : streamIds)
					{
						// The map's operator[] creates a missing count as 0 before it is
						// incremented. An id listed twice in one call counts twice: {4, 4} gives 2
						// for stream 4.
						++this->streamsResetPerformedCounts[streamId];
					}
				}
				void OnAssociationStreamsResetFailed(
				  std::span<const uint16_t> streamIds, std::string_view /*reason*/) override
				{
					for (const auto streamId : streamIds)
					{
						++this->streamsResetFailedCounts[streamId];
					}
				}
				void OnAssociationInboundStreamsReset(std::span<const uint16_t> streamIds) override
				{
					// A set, so repeated resets of one stream leave a single entry and cannot be
					// counted.
					this->inboundStreamsResetStreamIds.insert(streamIds.begin(), streamIds.end());
				}
				void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override
				{
					++this->streamBufferedAmountLowCalls[streamId];
				}
				void OnAssociationTotalBufferedAmountLow() override
				{
					++this->totalBufferedAmountLowCalls;
				}
				bool OnAssociationIsTransportReadyForSctp() override
				{
					return this->transportReadyForSctp;
				}
				void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) override
				{
					this->lifecycleEvents.emplace_back(lifecycleId, LifecycleEventKind::FULLY_SENT);
				}
				void OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) override
				{
					// Holds only the latest flag for an id: told false and then true, it keeps
					// true. The event list below keeps both expiries.
					this->lifecycleExpiredIds[lifecycleId] = maybeDelivered;
					this->lifecycleEvents.emplace_back(
					  lifecycleId,
					  maybeDelivered ? LifecycleEventKind::EXPIRED_MAYBE_DELIVERED : LifecycleEventKind::EXPIRED);
				}
				void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId) override
				{
					this->lifecycleDeliveredIds.insert(lifecycleId);
					this->lifecycleEvents.emplace_back(lifecycleId, LifecycleEventKind::DELIVERED);
				}
				void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override
				{
					this->lifecycleEndIds.insert(lifecycleId);
					this->lifecycleEvents.emplace_back(lifecycleId, LifecycleEventKind::END);
				}

			public:
				bool IsConnected() const
				{
					return this->connected;
				}
				size_t GetConnectedEvents() const
				{
					return this->connectedEvents;
				}
				bool HasRestarted() const
				{
					return this->restarted;
				}
				bool HasFailed() const
				{
					return this->failed;
				}
				ErrorKind GetFailedErrorKind() const
				{
					return this->failedErrorKind;
				}
				const std::string& GetFailedErrorMessage() const
				{
					return this->failedErrorMessage;
				}
				bool IsClosed() const
				{
					return this->closed;
				}
				ErrorKind GetClosedErrorKind() const
				{
					return this->closedErrorKind;
				}
				const std::string& GetClosedErrorMessage() const
				{
					return this->closedErrorMessage;
				}
				bool HasErrored() const
				{
					return this->errored;
				}
				ErrorKind GetErroredErrorKind() const
				{
					return this->erroredErrorKind;
				}
				const std::string& GetErroredErrorMessage() const
				{
					return this->erroredErrorMessage;
				}
				bool HasSentPackets() const
				{
					return !this->sentPackets.empty();
				}
				size_t CountSentPackets() const
				{
					// Packets not yet consumed, not the total ever sent: after three sends and one
					// ConsumeFirstSentPacket() this is 2.
					return this->sentPackets.size();
				}
				std::vector<uint8_t> ConsumeFirstSentPacket()
				{
					if (this->sentPackets.empty())
					{
						// An empty vector stands for no packet. A recorded packet of length 0
						// looks the same, so HasSentPackets() is the way to tell them apart.
						return {};
					}

					// Moved out before pop_front(), which destroys the queue's element and would
					// leave a reference to it dangling.
					auto packet = std::move(this->sentPackets.front());

					this->sentPackets.pop_front();

					return packet;
				}
				std::optional<::RTC::SCTP::Message> ConsumeFirstReceivedMessage()
				{
					if (this->receivedMessages.empty())
					{
						// Unlike the packet variant, the optional makes an empty queue distinct
						// from a message without payload.
						return std::nullopt;
					}

					auto message = std::move(this->receivedMessages.front());

					this->receivedMessages.pop_front();

					return message;
				}
				bool HasOnStreamBufferedAmountLowBeenCalledWithStreamId(uint16_t streamId) const
				{
					// Entries are created only by the callback that increments them, so being
					// present means at least one call.
					return this->streamBufferedAmountLowCalls.contains(streamId);
				}
				uint64_t CountOnStreamBufferedAmountLowCallsWithStreamId(uint16_t streamId) const
				{
					// Looks up with find() because operator[] is not available in a const method;
					// it would also insert a 0 and make the matching Has method answer true.
					const auto it = this->streamBufferedAmountLowCalls.find(streamId);

					return it == this->streamBufferedAmountLowCalls.end() ? 0u : it->second;
				}
				uint64_t CountOnTotalBufferedAmountLowCalls() const
				{
					return this->totalBufferedAmountLowCalls;
				}
				bool HasStreamsResetPerformedForStreamId(uint16_t streamId) const
				{
					return this->streamsResetPerformedCounts.contains(streamId);
				}
				bool HasStreamsResetFailedForStreamId(uint16_t streamId) const
				{
					return this->streamsResetFailedCounts.contains(streamId);
				}
				uint64_t CountStreamsResetPerformedForStreamId(uint16_t streamId) const
				{
					const auto it = this->streamsResetPerformedCounts.find(streamId);

					return it == this->streamsResetPerformedCounts.end() ? 0u : it->second;
				}
				uint64_t CountStreamsResetFailedForStreamId(uint16_t streamId) const
				{
					const auto it = this->streamsResetFailedCounts.find(streamId);

					return it == this->streamsResetFailedCounts.end() ? 0u : it->second;
				}
				// How many outcomes (performed or failed) of the owner's stream
				// resets named the stream.
				uint64_t CountStreamsResetOutcomesForStreamId(uint16_t streamId) const
				{
					// Each mention adds one: a stream whose reset failed once and was then
					// performed gives 1 + 1 = 2, and a stream never named gives 0.
					return CountStreamsResetPerformedForStreamId(streamId) + CountStreamsResetFailedForStreamId(streamId);
				}
				// The stream ids of each OnAssociationStreamsResetPerformed, in order.
				const std::vector<std::vector<uint16_t>>& GetStreamsResetPerformedCalls() const
				{
					return this->streamsResetPerformedCalls;
				}
				bool HasInboundStreamsResetForStreamId(uint16_t streamId) const
				{
					return this->inboundStreamsResetStreamIds.contains(streamId);
				}
				bool HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(uint64_t lifecycleId) const
				{
					return this->lifecycleDeliveredIds.contains(lifecycleId);
				}
				bool HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(uint64_t lifecycleId) const
				{
					return this->lifecycleEndIds.contains(lifecycleId);
				}
				const std::vector<LifecycleEvent>& GetLifecycleEvents() const
				{
					return this->lifecycleEvents;
				}
				// What happened to one id, in order.
				std::vector<LifecycleEventKind> GetLifecycleEventsOf(uint64_t lifecycleId) const
				{
					std::vector<LifecycleEventKind> kinds;

					// Walks the whole list, since events of different ids are interleaved. With
					// (1, FULLY_SENT), (2, EXPIRED), (1, END) recorded, id 1 yields FULLY_SENT
					// then END; an unknown id yields an empty vector.
					for (const auto& [id, kind] : this->lifecycleEvents)
					{
						if (id == lifecycleId)
						{
							kinds.push_back(kind);
						}
					}

					return kinds;
				}
				bool HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(
				  uint64_t lifecycleId, bool maybeDelivered) const
				{
					const auto it = this->lifecycleExpiredIds.find(lifecycleId);

					// The flag must match as well: an id that expired with `maybeDelivered` true
					// answers false when asked about false. An id that never expired answers false
					// to both.
					return it != this->lifecycleExpiredIds.end() && it->second == maybeDelivered;
				}

			public:
				// Set by the check at any time; the new value applies from the next callback on.
				bool sendDataResult{ true };
				bool transportReadyForSctp{ true };

			private:
				bool connected{ false };
				size_t connectedEvents{ 0u };
				bool restarted{ false };
				bool failed{ false };
				// SUCCESS is just the starting value, so the kind means something only once
				// HasFailed() is true. The closed and errored kinds follow the same rule.
				ErrorKind failedErrorKind{ ErrorKind::SUCCESS };
				std::string failedErrorMessage;
				bool closed{ false };
				ErrorKind closedErrorKind{ ErrorKind::SUCCESS };
				std::string closedErrorMessage;
				bool errored{ false };
				ErrorKind erroredErrorKind{ ErrorKind::SUCCESS };
				std::string erroredErrorMessage;
				std::map<uint16_t, uint64_t> streamBufferedAmountLowCalls;
				uint64_t totalBufferedAmountLowCalls{ 0u };
				std::map<uint16_t, uint64_t> streamsResetPerformedCounts;
				std::map<uint16_t, uint64_t> streamsResetFailedCounts;
				std::vector<std::vector<uint16_t>> streamsResetPerformedCalls;
				std::set<uint16_t> inboundStreamsResetStreamIds;
				// Deques, here and for the received messages, because entries are added at the
				// back and consumed from the front.
				std::deque<std::vector<uint8_t>> sentPackets;
				std::deque<::RTC::SCTP::Message> receivedMessages;
				std::map<uint64_t, bool> lifecycleExpiredIds;
				std::set<uint64_t> lifecycleDeliveredIds;
				std::set<uint64_t> lifecycleEndIds;
				std::vector<LifecycleEvent> lifecycleEvents;
			};
		} // namespace SCTP
	} // namespace RTC
} // namespace mocks

#endif
