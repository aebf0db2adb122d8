#define SV_CLASS "RTC::ActiveSpeakerObserver"

#include "RTC/ActiveSpeakerObserver.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <cmath>

namespace RTC
{
	namespace
	{
		// Milliseconds covered by one sample of the level ring.
		constexpr uint64_t LevelSlotMs{ 20u };
		// Non-zero samples after which the minimum level may rise.
		constexpr uint32_t MinLevelWindowLen{ 750u };
		constexpr uint8_t ImmediateMinLevelDelta{ 10u };
		constexpr uint8_t ImmediateDivisor{ 10u };
		// An immediate (medium) value counts toward a medium (long) one above
		// these.
		constexpr uint8_t MediumThreshold{ 7u };
		constexpr uint8_t LongThreshold{ 4u };
		constexpr double ScoreFloor{ 1e-10 };
		constexpr double LnHalf{ -0.6931471805599453 };
		// A challenger must beat the dominant speaker by more than these ln-ratios.
		constexpr double ImmediateChallengeThreshold{ 3.0 };
		constexpr double MediumChallengeThreshold{ 2.0 };
		constexpr double LongChallengeThreshold{ 0.0 };
		constexpr uint64_t IdleCheckPeriodMs{ 40u };
		constexpr uint64_t LevelIdleTimeoutMs{ 40u };
		constexpr uint64_t SpeakerIdlePauseMs{ 3600000u };

		// One window of the score: N samples, and λ with its negated logarithm.
		struct Window
		{
			uint8_t n;
			double lambda;
			double negLnLambda;
		};

		constexpr Window ImmediateWindow{ 13u, 0.78, 0.2484613592984996 };
		constexpr Window MediumWindow{ 5u, 24.0, -3.1780538303479458 };
		constexpr Window LongWindow{ 10u, 47.0, -3.8501476017100584 };

		double BinomialCoefficient(uint8_t n, uint8_t k)
		{
			if (k > n)
			{
				return 0.0;
			}

			double result{ 1.0 };

			for (uint8_t i = 1u; i <= k; ++i)
			{
				result = result * static_cast<double>(n - k + i) / static_cast<double>(i);
			}

			return result;
		}

		// Log-probability of v active samples out of N (p = 0.5), less the log
		// of the exponential density of v; never below the floor.
		double ComputeActivityScore(uint8_t v, const Window& window)
		{
			const double score = ((static_cast<double>(window.n - v) * LnHalf +
			                       (static_cast<double>(v) * LnHalf +
			                        std::log(BinomialCoefficient(window.n, v)))) +
			                      window.negLnLambda) +
			                     window.lambda * static_cast<double>(v);

			return score < ScoreFloor ? ScoreFloor : score;
		}

		// Sets each value to how many values of its block of `input` exceed
		// `threshold`; tells whether any value changed.
		template<size_t InputLen, size_t OutputLen>
		bool ComputeBigger(
		  const std::array<uint8_t, InputLen>& input,
		  std::array<uint8_t, OutputLen>& output,
		  uint8_t threshold)
		{
			constexpr size_t BlockLen{ InputLen / OutputLen };
			bool changed{ false };

			for (size_t i = 0u; i < OutputLen; ++i)
			{
				uint8_t count{ 0u };

				for (size_t j = i * BlockLen; j < (i + 1u) * BlockLen; ++j)
				{
					if (input[j] > threshold)
					{
						++count;
					}
				}

				if (output[i] != count)
				{
					output[i] = count;
					changed   = true;
				}
			}

			return changed;
		}
	} // namespace

	/* Class ActiveSpeakerObserver::Speaker. */

	ActiveSpeakerObserver::Speaker::Speaker(SharedInterface* shared)
	  : lastLevelChangeTime(shared->GetTimeMs())
	{
	}

	void ActiveSpeakerObserver::Speaker::LevelChanged(uint32_t level, uint64_t now)
	{
		if (now < this->lastLevelChangeTime)
		{
			return;
		}

		// It speaks again (or at least sends levels): back in the election.
		this->idle = false;

		const auto sample = static_cast<uint8_t>(std::min<uint32_t>(level, 127u));

		WriteLevel(sample, now);

		if (sample != 0u)
		{
			UpdateMinLevel(static_cast<int8_t>(sample));
		}
	}

	void ActiveSpeakerObserver::Speaker::LevelTimedOut(uint64_t now)
	{
		if (now < this->lastLevelChangeTime)
		{
			return;
		}

		WriteLevel(0u, now);
	}

	// Fills every slot since the last write (at least one, at most the whole
	// ring) with the sample.
	void ActiveSpeakerObserver::Speaker::WriteLevel(uint8_t sample, uint64_t now)
	{
		uint64_t slots = (now - this->lastLevelChangeTime) / LevelSlotMs;

		slots = std::clamp<uint64_t>(slots, 1u, LevelsLen);

		this->lastLevelChangeTime = now;

		for (uint64_t i = 0u; i < slots; ++i)
		{
			this->levels[this->nextLevelIndex] = sample;
			this->nextLevelIndex               = (this->nextLevelIndex + 1u) % LevelsLen;
		}
	}

	// The minimum follows a quieter level at once, and rises only after a
	// whole window of louder samples, to the geometric mean of the old
	// minimum and the window's lowest level.
	void ActiveSpeakerObserver::Speaker::UpdateMinLevel(int8_t level)
	{
		if (level <= 0)
		{
			return;
		}

		const auto value = static_cast<uint8_t>(level);

		if (this->minLevel == 0u || value < this->minLevel)
		{
			this->minLevel              = value;
			this->nextMinLevel          = 0u;
			this->nextMinLevelWindowLen = 0u;

			return;
		}

		if (this->nextMinLevel == 0u)
		{
			this->nextMinLevel          = value;
			this->nextMinLevelWindowLen = 1u;

			return;
		}

		this->nextMinLevel = std::min(this->nextMinLevel, value);
		++this->nextMinLevelWindowLen;

		if (this->nextMinLevelWindowLen >= MinLevelWindowLen)
		{
			auto newMinLevel = static_cast<int64_t>(std::sqrt(
			  static_cast<double>(this->minLevel) * static_cast<double>(this->nextMinLevel)));

			this->minLevel              = static_cast<uint8_t>(std::clamp<int64_t>(newMinLevel, 0, 127));
			this->nextMinLevel          = 0u;
			this->nextMinLevelWindowLen = 0u;
		}
	}

	// Each stage is recomputed only when its input changed.
	void ActiveSpeakerObserver::Speaker::EvalActivityScores()
	{
		if (!ComputeImmediates())
		{
			return;
		}

		EvalImmediateActivityScore();

		if (!ComputeMediums())
		{
			return;
		}

		EvalMediumActivityScore();

		if (!ComputeLongs())
		{
			return;
		}

		EvalLongActivityScore();
	}

	double ActiveSpeakerObserver::Speaker::GetActivityScore(uint8_t interval) const
	{
		switch (interval)
		{
			case 0u:
				return this->immediateActivityScore;
			case 1u:
				return this->mediumActivityScore;
			case 2u:
				return this->longActivityScore;
			default:
				SV_ABORT("interval is invalid");
		}
	}

	bool ActiveSpeakerObserver::Speaker::ComputeImmediates()
	{
		// Taken as a signed 8-bit value: for a minimum level of 118 or more the
		// sum wraps below zero and every sample passes.
		const auto threshold = static_cast<int8_t>(this->minLevel + ImmediateMinLevelDelta);
		bool changed{ false };

		for (size_t i = 0u; i < ImmediatesLen; ++i)
		{
			// The i-th newest sample.
			const size_t index  = (this->nextLevelIndex + 2u * LevelsLen - 1u - i) % LevelsLen;
			const uint8_t level = this->levels[index];
			const uint8_t value =
			  static_cast<int>(level) < static_cast<int>(threshold) ? 0u : level / ImmediateDivisor;

			if (this->immediates[i] != value)
			{
				this->immediates[i] = value;
				changed             = true;
			}
		}

		return changed;
	}

	bool ActiveSpeakerObserver::Speaker::ComputeMediums()
	{
		return ComputeBigger(this->immediates, this->mediums, MediumThreshold);
	}

	bool ActiveSpeakerObserver::Speaker::ComputeLongs()
	{
		return ComputeBigger(this->mediums, this->longs, LongThreshold);
	}

	void ActiveSpeakerObserver::Speaker::EvalImmediateActivityScore()
	{
		this->immediateActivityScore = ComputeActivityScore(this->immediates[0], ImmediateWindow);
	}

	void ActiveSpeakerObserver::Speaker::EvalMediumActivityScore()
	{
		this->mediumActivityScore = ComputeActivityScore(this->mediums[0], MediumWindow);
	}

	void ActiveSpeakerObserver::Speaker::EvalLongActivityScore()
	{
		this->longActivityScore = ComputeActivityScore(this->longs[0], LongWindow);
	}

	/* Class ActiveSpeakerObserver::ProducerSpeaker. */

	ActiveSpeakerObserver::ProducerSpeaker::ProducerSpeaker(SharedInterface* shared, RTC::Producer* producer)
	  : producer(producer), speaker(new Speaker(shared))
	{
		this->speaker->paused = producer->IsPaused();
	}

	ActiveSpeakerObserver::ProducerSpeaker::~ProducerSpeaker()
	{
		delete this->speaker;
	}

	/* Class ActiveSpeakerObserver. */

	ActiveSpeakerObserver::ActiveSpeakerObserver(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::RtpObserver::Listener* listener,
	  const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options)
	  : RTC::RtpObserver(shared, id, listener)
	{
		if (!options)
		{
			SV_THROW_TYPE_ERROR("missing options");
		}

		this->interval = std::clamp<uint16_t>(options->interval(), MinInterval, MaxInterval);

		this->timer = StartTimerAndRegister(this, this->interval);
	}

	ActiveSpeakerObserver::~ActiveSpeakerObserver()
	{
		Unregister(this->timer);

		for (auto& kv : this->producerSpeakers)
		{
			delete kv.second;
		}

		this->producerSpeakers.clear();
	}

	const ActiveSpeakerObserver::Speaker* ActiveSpeakerObserver::GetSpeaker(
	  const std::string& producerId) const
	{
		auto it = this->producerSpeakers.find(producerId);

		return it == this->producerSpeakers.end() ? nullptr : it->second->speaker;
	}

	void ActiveSpeakerObserver::AddProducer(RTC::Producer* producer)
	{
		CheckAudioProducer(producer);

		if (this->producerSpeakers.find(producer->GetId()) != this->producerSpeakers.end())
		{
			SV_THROW_ERROR("Producer already in map");
		}

		this->producerSpeakers[producer->GetId()] = new ProducerSpeaker(this->shared, producer);
	}

	void ActiveSpeakerObserver::RemoveProducer(RTC::Producer* producer)
	{
		auto it = this->producerSpeakers.find(producer->GetId());

		if (it == this->producerSpeakers.end())
		{
			return;
		}

		delete it->second;

		this->producerSpeakers.erase(it);

		// Elect and announce a remaining producer without waiting for the
		// timer.
		if (producer->GetId() == this->dominantProducerId)
		{
			this->dominantProducerId.clear();

			Update();
		}
	}

	void ActiveSpeakerObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		const auto volume = ReadVolume(packet);

		if (!volume.has_value())
		{
			return;
		}

		auto it = this->producerSpeakers.find(producer->GetId());

		if (it == this->producerSpeakers.end())
		{
			return;
		}

		// The extension carries -dBov (0 loudest); the speaker wants 0 for
		// silence.
		it->second->speaker->LevelChanged(127u - volume.value(), this->shared->GetTimeMs());
	}

	void ActiveSpeakerObserver::ProducerPaused(RTC::Producer* producer)
	{
		auto it = this->producerSpeakers.find(producer->GetId());

		if (it != this->producerSpeakers.end())
		{
			it->second->speaker->paused = true;
		}
	}

	void ActiveSpeakerObserver::ProducerResumed(RTC::Producer* producer)
	{
		auto it = this->producerSpeakers.find(producer->GetId());

		if (it != this->producerSpeakers.end())
		{
			it->second->speaker->paused = false;
			it->second->speaker->idle   = false;
		}
	}

	void ActiveSpeakerObserver::Paused()
	{
		this->timer->Stop();
	}

	void ActiveSpeakerObserver::Resumed()
	{
		this->timer->Restart();
	}

	void ActiveSpeakerObserver::OnTimer(TimerHandleInterface* /*timer*/)
	{
		Update();
	}

	void ActiveSpeakerObserver::Update()
	{
		const uint64_t now = this->shared->GetTimeMs();

		if (now >= this->lastIdleCheckTime && now - this->lastIdleCheckTime >= IdleCheckPeriodMs)
		{
			// The first call only records the time.
			if (this->lastIdleCheckTime != 0u)
			{
				TimeoutIdleLevels(now);
			}

			this->lastIdleCheckTime = now;
		}

		if (this->producerSpeakers.empty() || !CalculateActiveSpeaker())
		{
			return;
		}

		auto& builder     = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto notification = FBS::ActiveSpeakerObserver::CreateDominantSpeakerNotificationDirect(
		  builder, this->dominantProducerId.c_str());

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER,
		  FBS::Notification::Body::ActiveSpeakerObserver_DominantSpeakerNotification,
		  notification);
	}

	bool ActiveSpeakerObserver::CalculateActiveSpeaker()
	{
		std::string candidate;

		if (this->producerSpeakers.size() == 1u)
		{
			candidate = this->producerSpeakers.begin()->first;
		}
		else if (this->producerSpeakers.size() > 1u)
		{
			auto dominantIt = this->producerSpeakers.end();

			if (!this->dominantProducerId.empty())
			{
				dominantIt = this->producerSpeakers.find(this->dominantProducerId);
			}

			// No dominant speaker yet: the first entry stands unless beaten.
			if (dominantIt == this->producerSpeakers.end())
			{
				dominantIt = this->producerSpeakers.begin();
				candidate  = dominantIt->first;
			}

			Speaker* dominantSpeaker = dominantIt->second->speaker;

			dominantSpeaker->EvalActivityScores();

			double bestMediumRelativeActivity{ MediumChallengeThreshold };

			for (auto& [producerId, producerSpeaker] : this->producerSpeakers)
			{
				Speaker* speaker = producerSpeaker->speaker;

				if (producerId == this->dominantProducerId || speaker->IsSilenced())
				{
					continue;
				}

				speaker->EvalActivityScores();

				for (uint8_t w = 0u; w < this->relativeActivities.size(); ++w)
				{
					this->relativeActivities[w] =
					  std::log(speaker->GetActivityScore(w) / dominantSpeaker->GetActivityScore(w));
				}

				// Strict comparisons: among equal challengers the first in table
				// order wins.
				if (
				  this->relativeActivities[0] > ImmediateChallengeThreshold &&
				  this->relativeActivities[1] > MediumChallengeThreshold &&
				  this->relativeActivities[2] > LongChallengeThreshold &&
				  this->relativeActivities[1] > bestMediumRelativeActivity)
				{
					candidate                  = producerId;
					bestMediumRelativeActivity = this->relativeActivities[1];
				}
			}
		}

		if (!candidate.empty() && candidate != this->dominantProducerId)
		{
			this->dominantProducerId = candidate;

			SV_DEBUG_TAG(
			  rtp,
			  "dominant speaker changed [rtpObserverId:%s, producerId:%s]",
			  this->id.c_str(),
			  candidate.c_str());

			return true;
		}

		return false;
	}

	void ActiveSpeakerObserver::TimeoutIdleLevels(uint64_t now)
	{
		for (auto& [producerId, producerSpeaker] : this->producerSpeakers)
		{
			Speaker* speaker = producerSpeaker->speaker;

			if (now < speaker->lastLevelChangeTime)
			{
				continue;
			}

			const uint64_t idle = now - speaker->lastLevelChangeTime;

			// Out of the election until it sends levels again, unless it is the
			// dominant speaker, whose levels decay so that a challenger can take
			// over.
			if (idle > SpeakerIdlePauseMs && producerId != this->dominantProducerId)
			{
				speaker->idle = true;

				continue;
			}

			if (idle <= LevelIdleTimeoutMs)
			{
				continue;
			}

			speaker->LevelTimedOut(now);
		}
	}
} // namespace RTC
