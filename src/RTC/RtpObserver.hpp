#ifndef SV_RTC_RTP_OBSERVER_HPP
#define SV_RTC_RTP_OBSERVER_HPP

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "SharedInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <optional>
#include <string>

namespace RTC
{
	// Base of the router's RTP observers. The router hands an observer the
	// packets and the pause, resume and close events of the producers added
	// to it; the observer reports what it measures to the host. The base
	// answers the four observer requests (pause, resume, add and remove a
	// producer); everything that depends on what is measured is left to the
	// concrete observer.
	class RtpObserver : public Channel::ChannelSocket::RequestHandler
	{
	public:
		// What an observer needs of its router.
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Never null: throws SolvarienNotFoundError "Producer not found" when
			// the router has no producer with that id.
			virtual RTC::Producer* RtpObserverGetProducer(
			  RTC::RtpObserver* rtpObserver, const std::string& id) = 0;
			virtual void OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
			virtual void OnRtpObserverRemoveProducer(
			  RTC::RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
		};

	public:
		// Only stores its arguments: the concrete observer registers itself
		// with the channel under `id` at the end of its own constructor.
		RtpObserver(SharedInterface* shared, const std::string& id, RTC::RtpObserver::Listener* listener);
		~RtpObserver() override;

		RtpObserver(const RtpObserver&)            = delete;
		RtpObserver& operator=(const RtpObserver&) = delete;

	public:
		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
		void HandleRequest(Channel::ChannelRequest* request) override;

	public:
		// Only a change of the paused flag calls Paused() or Resumed().
		void Pause();
		void Resume();
		bool IsPaused() const
		{
			return this->paused;
		}
		const std::string& GetId() const
		{
			return this->id;
		}

	public:
		// Throws (leaving the observer unchanged) when it refuses the producer.
		virtual void AddProducer(RTC::Producer* producer)                               = 0;
		virtual void RemoveProducer(RTC::Producer* producer)                            = 0;
		virtual void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
		virtual void ProducerPaused(RTC::Producer* producer)                            = 0;
		virtual void ProducerResumed(RTC::Producer* producer)                           = 0;

	protected:
		// For the concrete observers, which measure over a repeating interval:
		// creates their timer, starts it and registers the observer under its
		// id as request handler. On failure nothing stays behind (no running
		// timer, no registration) and the error is passed on. The caller owns
		// the timer and hands it back to Unregister() in its destructor.
		TimerHandleInterface* StartTimerAndRegister(
		  TimerHandleInterface::Listener* timerListener, uint16_t interval);
		void Unregister(TimerHandleInterface*& timer);
		// Throws SolvarienTypeError "not an audio Producer" for another kind.
		static void CheckAudioProducer(const RTC::Producer* producer);
		// The packet's ssrc-audio-level volume (-dBov, 0 loudest, 127
		// silence), or nothing while the observer is paused or when the packet
		// carries none. The voice-activity bit is not used.
		std::optional<uint8_t> ReadVolume(const RTC::RTP::Packet* packet) const;

	protected:
		// Called after the paused flag was set, resp. cleared.
		virtual void Paused()  = 0;
		virtual void Resumed() = 0;

	protected:
		// Passed by argument. The id is also the handler id of the requests
		// addressed to the observer.
		const std::string id;
		SharedInterface* shared{ nullptr };
		RTC::RtpObserver::Listener* listener{ nullptr };

	private:
		bool paused{ false };
	};
} // namespace RTC

#endif
