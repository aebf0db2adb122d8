#ifndef SV_MOCKS_RTC_MOCK_DATA_CONSUMER_LISTENER_HPP
#define SV_MOCKS_RTC_MOCK_DATA_CONSUMER_LISTENER_HPP

#include "RTC/DataConsumer.hpp"
#include <cstdint>
#include <functional>
#include <vector>

namespace mocks
{
	// Stands for the transport that owns data consumers. Each message is
	// recorded and its callback answered as the check says (accepted, refused
	// for a full send buffer, which is also reported to the data consumer as a
	// transport does, or refused); buffered amounts come from fields.
	class MockDataConsumerListener : public RTC::DataConsumer::Listener
	{
	public:
		enum class SendOutcome : uint8_t
		{
			SENT,
			SEND_BUFFER_FULL,
			FAILED
		};

		struct Message
		{
			RTC::DataConsumer* dataConsumer;
			uint16_t streamId;
			uint32_t ppid;
			std::vector<uint8_t> payload;
			bool withCallback;
		};

	public:
		void OnDataConsumerSendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb) override
		{
			const auto payload = message.GetPayload();

			this->messages.push_back({ dataConsumer,
			                           message.GetStreamId(),
			                           message.GetPayloadProtocolId(),
			                           { payload.begin(), payload.end() },
			                           cb != nullptr });

			switch (this->sendOutcome)
			{
				case SendOutcome::SENT:
				{
					if (cb)
					{
						(*cb)(true, false);
					}

					break;
				}

				case SendOutcome::SEND_BUFFER_FULL:
				{
					if (cb)
					{
						(*cb)(false, true);
					}

					dataConsumer->SctpSendBufferFull();

					break;
				}

				case SendOutcome::FAILED:
				{
					if (cb)
					{
						(*cb)(false, false);
					}

					break;
				}
			}

			delete cb;
		}
		void OnDataConsumerNeedBufferedAmount(
		  const RTC::DataConsumer* /*dataConsumer*/, uint32_t& bufferedAmount) const override
		{
			bufferedAmount = this->bufferedAmount;
		}
		void OnDataConsumerNeedBufferedAmountLowThreshold(
		  const RTC::DataConsumer* /*dataConsumer*/, uint32_t& bufferedAmountLowThreshold) const override
		{
			++this->thresholdQueries;
			bufferedAmountLowThreshold = this->bufferedAmountLowThreshold;
		}
		void OnDataConsumerSetBufferedAmountLowThreshold(
		  const RTC::DataConsumer* /*dataConsumer*/, uint32_t bufferedAmountLowThreshold) const override
		{
			this->thresholdsSet.push_back(bufferedAmountLowThreshold);
		}
		void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) override
		{
			++this->dataProducerClosedCount;

			// The transport destroys the data consumer here.
			if (this->onDataProducerClosed)
			{
				this->onDataProducerClosed(dataConsumer);
			}
		}

	public:
		SendOutcome sendOutcome{ SendOutcome::SENT };
		uint32_t bufferedAmount{ 0u };
		uint32_t bufferedAmountLowThreshold{ 0u };
		std::function<void(RTC::DataConsumer*)> onDataProducerClosed;
		std::vector<Message> messages;
		mutable std::vector<uint32_t> thresholdsSet;
		mutable size_t thresholdQueries{ 0u };
		size_t dataProducerClosedCount{ 0u };
	};
} // namespace mocks

#endif
