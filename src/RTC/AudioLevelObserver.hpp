#ifndef SV_RTC_AUDIO_LEVEL_OBSERVER_HPP
#define SV_RTC_AUDIO_LEVEL_OBSERVER_HPP

#include "FBS/audioLevelObserver_generated.h"
#include "RTC/RtpObserver.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <string>

namespace RTC
{
	// Reports, once per interval, the loudest of its audio producers (average
	// level of the ssrc-audio-level header extension over the interval), and
	// reports silence once when none is loud enough any more.
	class AudioLevelObserver : public RTC::RtpObserver, public TimerHandleInterface::Listener
	{
	public:
		static constexpr uint16_t MinInterval{ 250u };
		static constexpr uint16_t MaxInterval{ 5000u };
		// Fewer volumes in an interval are not averaged.
		static constexpr uint64_t MinCount{ 10u };

	private:
		// Running values of one producer in the current interval.
		struct DBovs
		{
			// Wide enough that no interval's worth of volumes (at most 127 each)
			// can wrap it.
			uint64_t totalSum{ 0u };
			uint64_t count{ 0u };
		};

	public:
		// Throws SolvarienTypeError without options or with a threshold above
		// 0, and what the registrator throws; nothing is left behind then.
		AudioLevelObserver(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::RtpObserver::Listener* listener,
		  const FBS::AudioLevelObserver::AudioLevelObserverOptions* options);
		~AudioLevelObserver() override;

	public:
		void AddProducer(RTC::Producer* producer) override;
		void RemoveProducer(RTC::Producer* producer) override;
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void ProducerPaused(RTC::Producer* producer) override;
		void ProducerResumed(RTC::Producer* producer) override;

	public:
		uint16_t GetMaxEntries() const
		{
			return this->maxEntries;
		}
		int8_t GetThreshold() const
		{
			return this->threshold;
		}
		uint16_t GetInterval() const
		{
			return this->interval;
		}

	private:
		void Paused() override;
		void Resumed() override;
		void Update();
		void ResetMapProducerDBovs();
		void EnterSilence();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		uint16_t maxEntries{ 0u };
		int8_t threshold{ 0 };
		uint16_t interval{ MinInterval };
		TimerHandleInterface* timer{ nullptr };
		Utils::DenseHashMap<RTC::Producer*, DBovs> mapProducerDBovs;
		bool silence{ true };
	};
} // namespace RTC

#endif
