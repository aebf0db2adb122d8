// Implements a transport that exchanges its traffic with the host over the control channel.
// Outgoing RTP, RTCP and messages are copied into the notifier's FlatBuffers builder and emitted
// under the id of the consumer, transport or data consumer concerned. Incoming RTCP is
// size-checked, parsed and given to the base class, which also handles the requests and
// notifications not treated here. The send methods take ownership of their optional callback,
// calling it once and then deleting it.
#define SV_CLASS "RTC::DirectTransport"

#include "RTC/DirectTransport.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// The base needs its options: a creation body without them is refused
		// before anything is built.
		const FBS::Transport::Options* BaseOptionsOf(const FBS::DirectTransport::DirectTransportOptions* options)
		{
			if (!options || !options->base())
			{
				SV_THROW_TYPE_ERROR("missing base options");
			}

			return options->base();
		}
	} // namespace

	DirectTransport::DirectTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::DirectTransport::DirectTransportOptions* options)
	  : RTC::Transport(shared, id, listener, BaseOptionsOf(options), /*requireAuthenticatedCookie*/ false)
	{
		// A refused registration leaves through the base's destructor, which
		// owns nothing yet.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ this);
	}

	DirectTransport::~DirectTransport()
	{
		SetDestroying();

		// Done before the base destructor starts, so that no request can reach an object whose
		// derived part is already gone.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DirectTransport::DumpResponse> DirectTransport::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// The base table must be complete before the outer one is begun, because FlatBuffers
		// tables are built one at a time.
		auto base = RTC::Transport::FillBuffer(builder);

		return FBS::DirectTransport::CreateDumpResponse(builder, base);
	}

	flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse> DirectTransport::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::DirectTransport::CreateGetStatsResponse(builder, base);
	}

	void DirectTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		// Dump and stats are answered here because their response bodies are specific to this
		// transport; the base takes the other methods.
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::DirectTransport_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				auto statsOffset = FillBufferStats(request->bufferBuilder);

				request->Accept(FBS::Response::Body::DirectTransport_GetStatsResponse, statsOffset);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	void DirectTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		if (notification->event == Channel::ChannelNotification::Event::TRANSPORT_SEND_RTCP)
		{
			HandleSendRtcp(notification);

			return;
		}

		RTC::Transport::HandleNotification(notification);
	}

	void DirectTransport::HandleSendRtcp(Channel::ChannelNotification* notification)
	{
		const auto* body = notification->data->body_as_Transport_SendRtcpNotification();

		if (!body || !body->data())
		{
			SV_THROW_TYPE_ERROR("missing or wrong notification body");
		}

		const auto* data = body->data()->data();
		const size_t len = body->data()->size();

		// Counted whatever happens to it next.
		DataReceived(len);

		// A buffer of 1600 bytes passes and one of 1601 is dropped with a warning, whereas a
		// missing body throws.
		if (len > MaxHostRtcpLength)
		{
			SV_WARN_TAG(rtp, "given RTCP packet exceeds maximum size [len:%zu]", len);

			return;
		}

		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			SV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	void DirectTransport::SendRtpPacket(
	  RTC::Consumer* consumer, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb)
	{
		// The consumer's id is the address of the notification, so without a consumer there is
		// nowhere to send. The callback is still called, with false, and deleted, since the caller
		// has given it up.
		if (!consumer)
		{
			SV_WARN_TAG(rtp, "cannot send RTP packet not associated to a Consumer");

			if (cb)
			{
				(*cb)(false);
				delete cb;
			}

			return;
		}

		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();
		// The vector has to be created before the table that refers to it.
		auto data      = builder.CreateVector(packet->GetBuffer(), packet->GetLength());
		auto body      = FBS::Consumer::CreateRtpNotification(builder, data);

		notifier->Emit(
		  consumer->GetId(),
		  FBS::Notification::Event::CONSUMER_RTP,
		  FBS::Notification::Body::Consumer_RtpNotification,
		  body);

		// Emitting counts as sending: true is reported without any later confirmation from the
		// host.
		if (cb)
		{
			(*cb)(true);
			delete cb;
		}

		DataSent(packet->GetLength());
	}

	void DirectTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		EmitRtcp(packet->GetData(), packet->GetSize());

		DataSent(packet->GetSize());
	}

	void DirectTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		// Must come before GetData() and GetSize(). The target buffer is shared, which is fine
		// here because EmitRtcp() copies the bytes at once.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		// Not counted as sent data, unlike single packets.
		EmitRtcp(packet->GetData(), packet->GetSize());
	}

	void DirectTransport::EmitRtcp(const uint8_t* data, size_t len)
	{
		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();
		// Copies the bytes into the builder, so the caller may reuse its buffer after this method
		// returns.
		auto dataOffset = builder.CreateVector(data, len);
		auto body       = FBS::Transport::CreateRtcpNotification(builder, dataOffset);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::DIRECTTRANSPORT_RTCP,
		  FBS::Notification::Body::Transport_RtcpNotification,
		  body);
	}

	void DirectTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		const auto payload = message.GetPayload();
		auto* notifier     = this->shared->GetChannelNotifier();
		auto& builder      = notifier->GetBufferBuilder();
		auto data          = builder.CreateVector(payload.data(), payload.size());
		auto body = FBS::DataConsumer::CreateMessageNotification(builder, message.GetPayloadProtocolId(), data);

		notifier->Emit(
		  dataConsumer->GetId(),
		  FBS::Notification::Event::DATACONSUMER_MESSAGE,
		  FBS::Notification::Body::DataConsumer_MessageNotification,
		  body);

		// Queued, and no full send buffer: this path has no SCTP association whose buffer could
		// fill up.
		if (cb)
		{
			(*cb)(true, false);
			delete cb;
		}

		// Uses the payload once more, so the message must not be moved away earlier in this
		// method.
		DataSent(payload.size());
	}
} // namespace RTC
