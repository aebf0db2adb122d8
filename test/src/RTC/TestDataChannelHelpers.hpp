#ifndef SV_TEST_DATA_CHANNEL_HELPERS_HPP
#define SV_TEST_DATA_CHANNEL_HELPERS_HPP

// Helpers of the data producer, data consumer and SCTP listener checks: the
// creation requests a host sends, written from a plain record (so that
// fields can be left out or given odd values), and the objects built from
// them.

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelTestHost.hpp"
#include "FBS/notification_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/SCTP/Message.hpp"
#include "SharedInterface.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dataChannelTest
{
	struct StreamSpec
	{
		uint16_t streamId{ 1u };
		std::optional<bool> ordered{};
		std::optional<uint16_t> maxPacketLifeTime{};
		std::optional<uint16_t> maxRetransmits{};
	};

	struct DataSpec
	{
		// Raw value of the type field; absent means left out (SCTP).
		std::optional<uint8_t> type{};
		// Absent means left out.
		std::optional<StreamSpec> stream{ StreamSpec{} };
		std::optional<std::string> label{};
		std::optional<std::string> protocol{};
		bool paused{ false };
		// Data consumers only.
		std::optional<std::vector<uint16_t>> subchannels{};
	};

	constexpr uint8_t Direct{ 1u };

	flatbuffers::Offset<FBS::Transport::ProduceDataRequest> WriteProduceDataRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, const DataSpec& spec);
	flatbuffers::Offset<FBS::Transport::ConsumeDataRequest> WriteConsumeDataRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::string& id,
	  const std::string& dataProducerId,
	  const DataSpec& spec);

	std::unique_ptr<RTC::DataProducer> CreateDataProducer(
	  SharedInterface* shared,
	  const std::string& id,
	  size_t maxMessageSize,
	  RTC::DataProducer::Listener* listener,
	  const DataSpec& spec);
	std::unique_ptr<RTC::DataConsumer> CreateDataConsumer(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::DataConsumer::Listener* listener,
	  const DataSpec& spec,
	  size_t maxMessageSize = 262144u,
	  bool transportIsPipe  = false);

	// A host notification as the channel hands it to a handler. The builder
	// holds its bytes.
	Channel::ChannelNotification MakeNotification(
	  flatbuffers::FlatBufferBuilder& builder,
	  FBS::Notification::Event event,
	  const std::string& handlerId,
	  FBS::Notification::Body bodyType = FBS::Notification::Body::NONE,
	  const channelTest::BodyFn& body  = {});

	std::vector<uint8_t> PayloadOf(const RTC::SCTP::Message& message);

	// The text of a response's error reason, or "" when it was accepted.
	std::string ErrorOf(const FBS::Response::Response* response);
} // namespace dataChannelTest

#endif
