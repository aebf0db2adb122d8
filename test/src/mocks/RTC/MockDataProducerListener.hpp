/*
 * Keeps a log of what a data producer reports to its listener, so that a check can read it
 * afterwards. Data sizes, whole messages and pause or resume calls go to separate public fields,
 * so the order between these kinds is not kept.
 */
#ifndef SV_MOCKS_RTC_MOCK_DATA_PRODUCER_LISTENER_HPP
#define SV_MOCKS_RTC_MOCK_DATA_PRODUCER_LISTENER_HPP

#include "RTC/DataProducer.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mocks
{
	// Stands for the transport that owns data producers: records every call.
	class MockDataProducerListener : public RTC::DataProducer::Listener
	{
	public:
		struct Message
		{
			RTC::DataProducer* dataProducer;
			uint16_t streamId;
			uint32_t ppid;
			std::vector<uint8_t> payload;
			// A copy made during the call: the caller hands its list over by non-const reference,
			// and the recorder leaves that list unchanged.
			std::vector<uint16_t> subchannels;
			std::optional<uint16_t> requiredSubchannel;
			std::optional<uint16_t> ignoredSubchannel;
		};

	public:
		void OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len) override
		{
			this->receivedData.push_back(len);
		}
		void OnDataProducerMessageReceived(
		  RTC::DataProducer* dataProducer,
		  RTC::SCTP::Message message,
		  std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) override
		{
			// The message came by value and ends with this call, so its bytes are copied into a
			// vector that outlives it.
			const auto payload = message.GetPayload();

			this->messages.push_back(
			  { dataProducer,
			    message.GetStreamId(),
			    message.GetPayloadProtocolId(),
			    { payload.begin(), payload.end() },
			    subchannels,
			    requiredSubchannel,
			    ignoredSubchannel });
		}
		void OnDataProducerPaused(RTC::DataProducer* /*dataProducer*/) override
		{
			++this->pausedCount;
		}
		void OnDataProducerResumed(RTC::DataProducer* /*dataProducer*/) override
		{
			++this->resumedCount;
		}

	public:
		std::vector<size_t> receivedData;
		std::vector<Message> messages;
		size_t pausedCount{ 0u };
		size_t resumedCount{ 0u };
	};
} // namespace mocks

#endif
