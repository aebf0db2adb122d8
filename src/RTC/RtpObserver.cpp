// Handles the channel requests common to RTP observers and gives concrete observers their shared
// helpers. HandleRequest turns a request into a call on the concrete observer, resolving producer
// ids through the listener, and accepts it only once that work has succeeded; an error leaves by
// exception instead. A concrete observer pairs StartTimerAndRegister with Unregister, and the
// paused flag kept here also silences ReadVolume.
#define SV_CLASS "RTC::RtpObserver"

#include "RTC/RtpObserver.hpp"
#include "Logger.hpp"
#include "RTC/Media.hpp"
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
			// The generated body_as accessors return null when the union holds another type, so
			// this catches a mismatched body as well as an absent one.
			if (!body)
			{
				SV_THROW_TYPE_ERROR("missing or wrong request body");
			}

			if (!body->producerId())
			{
				SV_THROW_TYPE_ERROR("missing producerId");
			}

			return body->producerId()->str();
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
				// Pausing an observer that is already paused does nothing but is still accepted.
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
				// An unknown id throws here, before either the observer or the router has changed
				// anything.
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

	TimerHandleInterface* RtpObserver::StartTimerAndRegister(
	  TimerHandleInterface::Listener* timerListener, uint16_t interval)
	{
		auto* timer = this->shared->CreateTimer(timerListener);

		try
		{
			timer->Start(interval, interval);

			// Registration comes last, so when it fails the timer is the only thing left to undo.
			// With no notification handler given, the observer takes requests only.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(
			  this->id,
			  /*channelRequestHandler*/ this,
			  /*channelNotificationHandler*/ nullptr);
		}
		catch (...)
		{
			// The observer's destructor does not run for a failed construction:
			// its timer must not outlive it.
			delete timer;

			throw;
		}

		return timer;
	}

	// Takes the pointer by reference so that the caller's own copy becomes null and cannot be used
	// after the delete. The handler goes first, so no request is routed to an observer that has
	// lost its timer.
	void RtpObserver::Unregister(TimerHandleInterface*& timer)
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		delete timer;
		timer = nullptr;
	}

	void RtpObserver::CheckAudioProducer(const RTC::Producer* producer)
	{
		if (producer->GetKind() != RTC::Media::Kind::AUDIO)
		{
			SV_THROW_TYPE_ERROR("not an audio Producer");
		}
	}

	std::optional<uint8_t> RtpObserver::ReadVolume(const RTC::RTP::Packet* packet) const
	{
		uint8_t volume{ 0u };
		bool voice{ false };

		// The paused check comes first, so a paused observer does not even look for the header
		// extension. The voice flag is read only because the call demands it.
		if (this->paused || !packet->ReadSsrcAudioLevel(volume, voice))
		{
			return std::nullopt;
		}

		return volume;
	}

	void RtpObserver::Pause()
	{
		if (this->paused)
		{
			return;
		}

		// The flag changes before the hook runs, so IsPaused() already answers true inside
		// Paused(). Resume() keeps the same order.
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
