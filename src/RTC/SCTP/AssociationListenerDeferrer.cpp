// Stands between an SCTP association and its listener and holds most events back until a scope
// ends. SetReady opens the scope, the queued event methods append a callback together with an
// owned copy of its arguments, and TriggerDeferredCallbacks closes the scope and delivers them in
// the order they were raised. Queued events assert that a scope is open. Outgoing data, the
// transport readiness query and the message lifecycle events skip the queue, so they can reach the
// listener ahead of events raised earlier.
#define SV_CLASS "RTC::SCTP::AssociationListenerDeferrer"

#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// Room set aside for a typical scope, not a limit: a ninth event just makes the vector
			// grow.
			constexpr size_t ReservedDeferredCalls{ 8u };
		} // namespace

		AssociationListenerDeferrer::AssociationListenerDeferrer(AssociationListenerInterface* listener)
		  : listener(listener)
		{
			this->deferredCalls.reserve(ReservedDeferredCalls);
		}

		// Scopes do not nest while events are being collected. A listener called during delivery
		// may open a new one, because the flag has been cleared by then.
		void AssociationListenerDeferrer::SetReady()
		{
			SV_ASSERT(!this->ready, "already ready");

			this->ready = true;
		}

		void AssociationListenerDeferrer::TriggerDeferredCallbacks()
		{
			SV_ASSERT(this->ready, "not ready");

			// Cleared before any callback runs, and also when the queue is empty, so that the next
			// SetReady passes its assertion.
			this->ready = false;

			if (this->deferredCalls.empty())
			{
				return;
			}

			// Events raised by a listener that calls back into the association
			// go into a fresh queue, delivered by that inner call's own scope.
			std::vector<DeferredCall> batch;

			// The swap leaves the member with the empty storage of the local vector, hence the new
			// reserve. Looping over the local batch also keeps the iteration valid when a callback
			// causes further events to be queued.
			batch.swap(this->deferredCalls);
			this->deferredCalls.reserve(ReservedDeferredCalls);

			// Delivery can nest, so the former value is restored instead of false. The outer call
			// saves false and sets true; an inner one saves true and puts true back; only the
			// outer one returns the flag to false.
			const bool wasDelivering = this->delivering;

			this->delivering = true;

			for (auto& [callback, payload] : batch)
			{
				// Catching inside the loop means that a SolvarienError from one event does not
				// keep the rest of the batch from being delivered.
				try
				{
					// Each entry is run once and then dropped with the batch, so its payload can
					// be moved out.
					callback(std::move(payload), this->listener);
				}
				catch (const SolvarienError& error)
				{
					SV_ERROR("listener event threw, ignored: %s", error.what());
				}
			}

			this->delivering = wasDelivering;
		}

		// Forwarded at once because the caller needs the result, and because the buffer is only
		// borrowed and would have to be copied to be queued. It needs no open scope.
		bool AssociationListenerDeferrer::OnAssociationSendData(const uint8_t* data, size_t len)
		{
			return this->listener->OnAssociationSendData(data, len);
		}

		void AssociationListenerDeferrer::OnAssociationConnecting()
		{
			SV_ASSERT(this->ready, "not ready");

			// The lambda captures nothing: whatever an event carries travels in the payload
			// variant, and an event without arguments uses monostate.
			this->deferredCalls.emplace_back(
			  [](DeferredPayload /*payload*/, AssociationListenerInterface* listener)
			  { listener->OnAssociationConnecting(); },
			  std::monostate{});
		}

		void AssociationListenerDeferrer::OnAssociationConnected()
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload /*payload*/, AssociationListenerInterface* listener)
			  { listener->OnAssociationConnected(); },
			  std::monostate{});
		}

		void AssociationListenerDeferrer::OnAssociationFailed(Types::ErrorKind errorKind, std::string_view message)
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  {
				  auto& error = std::get<Error>(payload);

				  // The type read from the variant must match the one stored with this lambda
				  // below; std::get throws on a mismatch.
				  listener->OnAssociationFailed(error.kind, error.message);
			  },
			  Error{ errorKind, std::string(message) });
		}

		void AssociationListenerDeferrer::OnAssociationClosed(Types::ErrorKind errorKind, std::string_view message)
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  {
				  auto& error = std::get<Error>(payload);

				  listener->OnAssociationClosed(error.kind, error.message);
			  },
			  Error{ errorKind, std::string(message) });
		}

		void AssociationListenerDeferrer::OnAssociationRestarted()
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload /*payload*/, AssociationListenerInterface* listener)
			  { listener->OnAssociationRestarted(); },
			  std::monostate{});
		}

		void AssociationListenerDeferrer::OnAssociationError(Types::ErrorKind errorKind, std::string_view message)
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  {
				  auto& error = std::get<Error>(payload);

				  listener->OnAssociationError(error.kind, error.message);
			  },
			  Error{ errorKind, std::string(message) });
		}

		// The message is moved into the queue and moved out again on delivery, so its contents
		// need not be copied on the way.
		void AssociationListenerDeferrer::OnAssociationMessageReceived(Message message)
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  { listener->OnAssociationMessageReceived(std::move(std::get<Message>(payload))); },
			  std::move(message));
		}

		void AssociationListenerDeferrer::OnAssociationStreamsResetPerformed(
		  std::span<const uint16_t> outboundStreamIds)
		{
			SV_ASSERT(this->ready, "not ready");

			// A span does not own its ids, and the caller's array may be gone by the time of
			// delivery, so they are copied into a vector. The message part stays empty, as this
			// event has none.
			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  { listener->OnAssociationStreamsResetPerformed(std::get<StreamReset>(payload).streams); },
			  StreamReset{ std::vector<uint16_t>(outboundStreamIds.begin(), outboundStreamIds.end()), {} });
		}

		void AssociationListenerDeferrer::OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> outboundStreamIds, std::string_view message)
		{
			SV_ASSERT(this->ready, "not ready");

			// Both the ids and the text are views into the caller's memory, so both are copied.
			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  {
				  auto& reset = std::get<StreamReset>(payload);

				  listener->OnAssociationStreamsResetFailed(reset.streams, reset.message);
			  },
			  StreamReset{ std::vector<uint16_t>(outboundStreamIds.begin(), outboundStreamIds.end()),
			               std::string(message) });
		}

		void AssociationListenerDeferrer::OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds)
		{
			SV_ASSERT(this->ready, "not ready");

			// Shares the payload type of the outbound resets; only the lambda decides which
			// listener method receives the ids.
			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  { listener->OnAssociationInboundStreamsReset(std::get<StreamReset>(payload).streams); },
			  StreamReset{ std::vector<uint16_t>(inboundStreamIds.begin(), inboundStreamIds.end()), {} });
		}

		void AssociationListenerDeferrer::OnAssociationStreamBufferedAmountLow(uint16_t streamId)
		{
			SV_ASSERT(this->ready, "not ready");

			// Repeated events are not merged: two calls for the same stream in one scope give two
			// deliveries.
			this->deferredCalls.emplace_back(
			  [](DeferredPayload payload, AssociationListenerInterface* listener)
			  { listener->OnAssociationStreamBufferedAmountLow(std::get<uint16_t>(payload)); },
			  streamId);
		}

		void AssociationListenerDeferrer::OnAssociationTotalBufferedAmountLow()
		{
			SV_ASSERT(this->ready, "not ready");

			this->deferredCalls.emplace_back(
			  [](DeferredPayload /*payload*/, AssociationListenerInterface* listener)
			  { listener->OnAssociationTotalBufferedAmountLow(); },
			  std::monostate{});
		}

		// The answer is needed by the caller right away, so this cannot be queued.
		bool AssociationListenerDeferrer::OnAssociationIsTransportReadyForSctp()
		{
			return this->listener->OnAssociationIsTransportReadyForSctp();
		}

		// This and the three lifecycle events below run the listener inside the caller's own call,
		// with no open scope required. An exception thrown by the listener therefore reaches the
		// caller instead of being logged as in the delivery loop.
		void AssociationListenerDeferrer::OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageFullySent(lifecycleId);
		}

		void AssociationListenerDeferrer::OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered)
		{
			this->listener->OnAssociationLifecycleMessageExpired(lifecycleId, maybeDelivered);
		}

		void AssociationListenerDeferrer::OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageDelivered(lifecycleId);
		}

		void AssociationListenerDeferrer::OnAssociationLifecycleMessageEnd(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageEnd(lifecycleId);
		}
	} // namespace SCTP
} // namespace RTC
