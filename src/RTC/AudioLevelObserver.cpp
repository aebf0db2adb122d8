#define SV_CLASS "RTC::AudioLevelObserver"

#include "RTC/AudioLevelObserver.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <map>
#include <vector>

namespace RTC
{
	AudioLevelObserver::AudioLevelObserver(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::RtpObserver::Listener* listener,
	  const FBS::AudioLevelObserver::AudioLevelObserverOptions* options)
	  : RTC::RtpObserver(shared, id, listener)
	{
		if (!options)
		{
			SV_THROW_TYPE_ERROR("missing options");
		}

		this->maxEntries = options->maxEntries();
		this->threshold  = options->threshold();

		if (this->threshold > 0)
		{
			SV_THROW_TYPE_ERROR("invalid threshold value %i", static_cast<int>(this->threshold));
		}

		this->interval = std::clamp<uint16_t>(options->interval(), MinInterval, MaxInterval);

		this->timer = StartTimerAndRegister(this, this->interval);
	}

	AudioLevelObserver::~AudioLevelObserver()
	{
		Unregister(this->timer);
	}

	void AudioLevelObserver::AddProducer(RTC::Producer* producer)
	{
		CheckAudioProducer(producer);

		// A producer added again keeps its running values.
		this->mapProducerDBovs.try_emplace(producer);
	}

	void AudioLevelObserver::RemoveProducer(RTC::Producer* producer)
	{
		this->mapProducerDBovs.erase(producer);
	}

	void AudioLevelObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		const auto volume = ReadVolume(packet);

		if (!volume.has_value())
		{
			return;
		}

		auto it = this->mapProducerDBovs.find(producer);

		// The router hands only packets of producers added and not paused; any
		// other is ignored rather than given an entry behind the router's back.
		if (it == this->mapProducerDBovs.end())
		{
			return;
		}

		it->second.totalSum += volume.value();
		++it->second.count;
	}

	// A paused producer loses the volumes of the interval and starts again
	// from zero when resumed.
	void AudioLevelObserver::ProducerPaused(RTC::Producer* producer)
	{
		RemoveProducer(producer);
	}

	void AudioLevelObserver::ProducerResumed(RTC::Producer* producer)
	{
		this->mapProducerDBovs.try_emplace(producer);
	}

	void AudioLevelObserver::Paused()
	{
		this->timer->Stop();

		ResetMapProducerDBovs();
		EnterSilence();
	}

	void AudioLevelObserver::Resumed()
	{
		this->timer->Restart();
	}

	void AudioLevelObserver::OnTimer(TimerHandleInterface* /*timer*/)
	{
		Update();
	}

	void AudioLevelObserver::Update()
	{
		// By dBov; among equal dBov, in table order.
		std::multimap<int8_t, RTC::Producer*> mapDBovsProducer;

		for (const auto& [producer, dBovs] : this->mapProducerDBovs)
		{
			if (dBovs.count < MinCount)
			{
				continue;
			}

			// Volumes are 0 to 127, so the average fits and its negation too.
			const auto dBov = static_cast<int8_t>(-static_cast<int>(dBovs.totalSum / dBovs.count));

			if (dBov >= this->threshold)
			{
				mapDBovsProducer.emplace(dBov, producer);
			}
		}

		ResetMapProducerDBovs();

		if (mapDBovsProducer.empty())
		{
			EnterSilence();

			return;
		}

		this->silence = false;

		auto& builder = this->shared->GetChannelNotifier()->GetBufferBuilder();
		std::vector<flatbuffers::Offset<FBS::AudioLevelObserver::Volume>> volumes;

		// Loudest first; among equal dBov, the later in table order first.
		for (auto it = mapDBovsProducer.rbegin();
		     it != mapDBovsProducer.rend() && volumes.size() < this->maxEntries;
		     ++it)
		{
			volumes.emplace_back(FBS::AudioLevelObserver::CreateVolumeDirect(
			  builder, it->second->GetId().c_str(), it->first));
		}

		auto notification = FBS::AudioLevelObserver::CreateVolumesNotificationDirect(builder, &volumes);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::AUDIOLEVELOBSERVER_VOLUMES,
		  FBS::Notification::Body::AudioLevelObserver_VolumesNotification,
		  notification);
	}

	void AudioLevelObserver::ResetMapProducerDBovs()
	{
		for (auto& kv : this->mapProducerDBovs)
		{
			kv.second = DBovs{};
		}
	}

	// Silence is announced only on the change into it.
	void AudioLevelObserver::EnterSilence()
	{
		if (this->silence)
		{
			return;
		}

		this->silence = true;

		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::AUDIOLEVELOBSERVER_SILENCE);
	}
} // namespace RTC
