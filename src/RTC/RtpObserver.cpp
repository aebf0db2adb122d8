#define SV_CLASS "RTC::RtpObserver"

#include "RTC/RtpObserver.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// The producer id of an add/remove request. Everything is checked
		// before the observer or the router is touched, so a malformed request
		// changes nothing.
		template<typename Body>
		std::string ReadProducerId(const Body* body)
		{
			if (!body)
			{
				SV_THROW_TYPE_ERROR("missing or wrong request body");
			}

			if (!body->producer_id())
			{
				SV_THROW_TYPE_ERROR("missing producerId");
			}

			return body->producer_id()->str();
		}
	} // namespace

	RtpObserver::RtpObserver(
	  SharedInterface* shared, const std::string& id, RTC::RtpObserver::Listener* listener)
	  : id(id), shared(shared), listener(listener)
	{
	}

	RtpObserver::~RtpObserver() = default;

	void RtpObserver::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::RTPOBSERVER_PAUSE:
			{
				Pause();

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::RTPOBSERVER_RESUME:
			{
				Resume();

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::RTPOBSERVER_ADD_PRODUCER:
			{
				const auto producerId =
				  ReadProducerId(request->data->body_as_RtpObserver_AddProducerRequest());
				auto* producer = this->listener->RtpObserverGetProducer(this, producerId);

				// The router learns of the producer only once the observer took it,
				// so a refusal leaves the router's relations as they were.
				AddProducer(producer);

				this->listener->OnRtpObserverAddProducer(this, producer);

				SV_DEBUG_TAG(
				  rtp,
				  "producer added [rtpObserverId:%s, producerId:%s]",
				  this->id.c_str(),
				  producerId.c_str());

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::RTPOBSERVER_REMOVE_PRODUCER:
			{
				const auto producerId =
				  ReadProducerId(request->data->body_as_RtpObserver_RemoveProducerRequest());
				auto* producer = this->listener->RtpObserverGetProducer(this, producerId);

				RemoveProducer(producer);

				this->listener->OnRtpObserverRemoveProducer(this, producer);

				SV_DEBUG_TAG(
				  rtp,
				  "producer removed [rtpObserverId:%s, producerId:%s]",
				  this->id.c_str(),
				  producerId.c_str());

				request->Accept();

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	void RtpObserver::Pause()
	{
		if (this->paused)
		{
			return;
		}

		this->paused = true;

		Paused();
	}

	void RtpObserver::Resume()
	{
		if (!this->paused)
		{
			return;
		}

		this->paused = false;

		Resumed();
	}
} // namespace RTC
