#ifndef SV_RTC_DATA_PRODUCER_HPP
#define SV_RTC_DATA_PRODUCER_HPP

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/dataProducer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SctpDictionaries.hpp"
#include "SharedInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The receiving end of one data channel on a transport: messages come from
	// one stream of the transport's SCTP association (SCTP type) or from the
	// host as "dataProducer.send" notifications (DIRECT type, direct transports
	// only), are counted and, unless paused, go to the transport and from
	// there to the router and the data consumers.
	class DataProducer : public Channel::ChannelSocket::RequestHandler,
	                     public Channel::ChannelSocket::NotificationHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Bytes that arrived through the control channel.
			virtual void OnDataProducerReceiveData(RTC::DataProducer* dataProducer, size_t len) = 0;
			virtual void OnDataProducerMessageReceived(
			  RTC::DataProducer* dataProducer,
			  RTC::SCTP::Message message,
			  std::vector<uint16_t>& subchannels,
			  std::optional<uint16_t> requiredSubchannel,
			  std::optional<uint16_t> ignoredSubchannel)                     = 0;
			virtual void OnDataProducerPaused(RTC::DataProducer* dataProducer)  = 0;
			virtual void OnDataProducerResumed(RTC::DataProducer* dataProducer) = 0;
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
		DataProducer(
		  SharedInterface* shared,
		  const std::string& id,
		  size_t maxMessageSize,
		  RTC::DataProducer::Listener* listener,
		  const FBS::Transport::ProduceDataRequest* data);
		~DataProducer() override;

		DataProducer(const DataProducer&)            = delete;
		DataProducer& operator=(const DataProducer&) = delete;

	public:
		const std::string& GetId() const
		{
			return this->id;
		}
		flatbuffers::Offset<FBS::DataProducer::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DataProducer::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder) const;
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
		// One complete message from the SCTP side.
		void ReceiveMessage(
		  RTC::SCTP::Message message,
		  std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel);

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

	private:
		// Passed by argument.
		const std::string id;
		SharedInterface* shared{ nullptr };
		const size_t maxMessageSize{ 0u };
		RTC::DataProducer::Listener* listener{ nullptr };
		// Others.
		Type type{ Type::SCTP };
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		bool paused{ false };
		uint64_t messagesReceived{ 0u };
		uint64_t bytesReceived{ 0u };
	};
} // namespace RTC

#endif
