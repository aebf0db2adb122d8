#ifndef SV_RTC_DATA_CONSUMER_HPP
#define SV_RTC_DATA_CONSUMER_HPP

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/dataConsumer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SctpDictionaries.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The sending end of one data channel on a transport: it takes the
	// messages of one data producer of the router (filtered by subchannels)
	// and those the host sends with "dataConsumer.send", and hands them to the
	// transport, which sends them on one stream of its SCTP association (SCTP
	// type) or as notifications to the host (DIRECT type, direct transports
	// only).
	class DataConsumer : public Channel::ChannelSocket::RequestHandler
	{
	public:
		// Heap-allocated, owned by whoever receives the pointer, called at most
		// once and then deleted; a null pointer means nobody waits.
		using onQueuedCallback = const std::function<void(bool queued, bool sctpSendBufferFull)>;

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The callee owns `cb` (possibly null) and calls it before returning.
			virtual void OnDataConsumerSendMessage(
			  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, onQueuedCallback* cb) = 0;
			virtual void OnDataConsumerNeedBufferedAmount(
			  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmount) const = 0;
			virtual void OnDataConsumerNeedBufferedAmountLowThreshold(
			  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmountLowThreshold) const = 0;
			virtual void OnDataConsumerSetBufferedAmountLowThreshold(
			  const RTC::DataConsumer* dataConsumer, uint32_t bufferedAmountLowThreshold) const = 0;
			// The callee destroys the data consumer during this call.
			virtual void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) = 0;
		};

	public:
		enum class Type : uint8_t
		{
			SCTP   = 0,
			DIRECT = 1
		};

	public:
		// Throws SolvarienTypeError on a bad request body, or what the
		// registration throws; nothing stays registered then.
		DataConsumer(
		  SharedInterface* shared,
		  const std::string& id,
		  const std::string& dataProducerId,
		  RTC::DataConsumer::Listener* listener,
		  const FBS::Transport::ConsumeDataRequest* data,
		  size_t maxMessageSize,
		  bool transportIsPipe);
		~DataConsumer() override;

		DataConsumer(const DataConsumer&)            = delete;
		DataConsumer& operator=(const DataConsumer&) = delete;

	public:
		flatbuffers::Offset<FBS::DataConsumer::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder) const;
		const std::string& GetId() const
		{
			return this->id;
		}
		const std::string& GetDataProducerId() const
		{
			return this->dataProducerId;
		}
		Type GetType() const
		{
			return this->type;
		}
		const RTC::SctpStreamParameters& GetSctpStreamParameters() const
		{
			return this->sctpStreamParameters;
		}
		const std::string& GetLabel() const
		{
			return this->label;
		}
		const std::string& GetProtocol() const
		{
			return this->protocol;
		}
		bool IsPaused() const
		{
			return this->paused;
		}
		bool IsDataProducerPaused() const
		{
			return this->dataProducerPaused;
		}
		bool IsDataProducerClosed() const
		{
			return this->dataProducerClosed;
		}
		bool IsSctpAssociationClosed() const
		{
			return this->sctpAssociationClosed;
		}
		bool IsActive() const
		{
			// clang-format off
			return (
				(this->type != Type::SCTP || !this->sctpAssociationClosed) &&
				!this->paused &&
				!this->dataProducerPaused &&
				!this->dataProducerClosed
			);
			// clang-format on
		}
		// Whether a message with these marks is for this data consumer.
		bool VerifySubchannels(
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) const;
		// Takes `cb` (possibly null) in every case. Returns whether the message
		// was handed to the listener; a refused message calls `cb` with (false,
		// false).
		bool SendMessage(
		  RTC::SCTP::Message message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel,
		  onQueuedCallback* cb = nullptr);
		void DataProducerPaused();
		void DataProducerResumed();
		// Last call on the object: the listener destroys it.
		void DataProducerClosed();
		void SctpAssociationClosed();
		void SctpSendBufferFull() const;
		void SctpBufferedAmountLow(uint32_t bufferedAmount) const;

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	private:
		// The buffered-amount and send requests only exist for SCTP.
		void CheckMethodFitsType(const Channel::ChannelRequest* request) const;
		void HandleGetBufferedAmountRequest(Channel::ChannelRequest* request);
		void HandleSetBufferedAmountLowThresholdRequest(Channel::ChannelRequest* request);
		void HandleSendRequest(Channel::ChannelRequest* request);
		void HandleSetSubchannelsRequest(Channel::ChannelRequest* request);
		void HandleAddSubchannelRequest(Channel::ChannelRequest* request);
		void HandleRemoveSubchannelRequest(Channel::ChannelRequest* request);
		// The subchannel set in iteration order, as the requests answer it.
		flatbuffers::Offset<flatbuffers::Vector<uint16_t>> FillSubchannels(
		  flatbuffers::FlatBufferBuilder& builder) const;
		// Accepts with the given response table, which holds just the set.
		template<typename CreateResponse>
		void AcceptWithSubchannels(
		  Channel::ChannelRequest* request, FBS::Response::Body type, CreateResponse createResponse) const;

	private:
		// Passed by argument.
		const std::string id;
		const std::string dataProducerId;
		SharedInterface* shared{ nullptr };
		RTC::DataConsumer::Listener* listener{ nullptr };
		const size_t maxMessageSize{ 0u };
		const bool transportIsPipe{ false };
		// Others.
		Type type{ Type::SCTP };
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		Utils::DenseHashSet<uint16_t> subchannels;
		bool sctpAssociationClosed{ false };
		bool paused{ false };
		bool dataProducerPaused{ false };
		bool dataProducerClosed{ false };
		uint64_t messagesSent{ 0u };
		uint64_t bytesSent{ 0u };
	};
} // namespace RTC

#endif
