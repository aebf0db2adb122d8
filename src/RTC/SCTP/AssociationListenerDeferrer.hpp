#ifndef SV_RTC_SCTP_ASSOCIATION_LISTENER_DEFERRER_HPP
#define SV_RTC_SCTP_ASSOCIATION_LISTENER_DEFERRER_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Stands in front of the association's listener: while a scope is open
		// the event callbacks are queued with their own copy of the arguments
		// and delivered, in order, when the scope closes. Callbacks that return
		// a value and the lifecycle callbacks pass straight through.
		class AssociationListenerDeferrer : public AssociationListenerInterface
		{
		public:
			struct Error
			{
				Types::ErrorKind kind;
				std::string message;
			};

			struct StreamReset
			{
				std::vector<uint16_t> streams;
				std::string message;
			};

			using DeferredPayload = std::variant<std::monostate, Message, Error, StreamReset, uint16_t>;
			using DeferredCallback = void (*)(DeferredPayload payload, AssociationListenerInterface* listener);
			using DeferredCall     = std::pair<DeferredCallback, DeferredPayload>;

			// Opens a deferral scope for its lifetime.
			class ScopedDeferrer
			{
			public:
				explicit ScopedDeferrer(AssociationListenerDeferrer& deferrer) : deferrer(deferrer)
				{
					this->deferrer.SetReady();
				}
				~ScopedDeferrer()
				{
					this->deferrer.TriggerDeferredCallbacks();
				}
				ScopedDeferrer(const ScopedDeferrer&)            = delete;
				ScopedDeferrer& operator=(const ScopedDeferrer&) = delete;

			private:
				AssociationListenerDeferrer& deferrer;
			};

		public:
			explicit AssociationListenerDeferrer(AssociationListenerInterface* listener);
			~AssociationListenerDeferrer() override = default;

		public:
			void SetReady();
			// Runs from a scope's destructor: an error thrown by the listener is
			// logged and the remaining events are still delivered (a fatal
			// assertion still ends the worker).
			void TriggerDeferredCallbacks();
			// True while queued events are being handed to the listener.
			bool IsDelivering() const
			{
				return this->delivering;
			}

			/* Pure virtual methods inherited from AssociationListenerInterface. */
		public:
			bool OnAssociationSendData(const uint8_t* data, size_t len) override;
			void OnAssociationConnecting() override;
			void OnAssociationConnected() override;
			void OnAssociationFailed(Types::ErrorKind errorKind, std::string_view message) override;
			void OnAssociationClosed(Types::ErrorKind errorKind, std::string_view message) override;
			void OnAssociationRestarted() override;
			void OnAssociationError(Types::ErrorKind errorKind, std::string_view message) override;
			void OnAssociationMessageReceived(Message message) override;
			void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) override;
			void OnAssociationStreamsResetFailed(
			  std::span<const uint16_t> outboundStreamIds, std::string_view message) override;
			void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) override;
			void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override;
			void OnAssociationTotalBufferedAmountLow() override;
			bool OnAssociationIsTransportReadyForSctp() override;
			void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) override;
			void OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) override;
			void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId) override;
			void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override;

		private:
			AssociationListenerInterface* listener;
			bool ready{ false };
			bool delivering{ false };
			std::vector<DeferredCall> deferredCalls;
		};
	} // namespace SCTP
} // namespace RTC

#endif
