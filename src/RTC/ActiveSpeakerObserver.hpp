#ifndef SV_RTC_ACTIVE_SPEAKER_OBSERVER_HPP
#define SV_RTC_ACTIVE_SPEAKER_OBSERVER_HPP

#include "FBS/activeSpeakerObserver_generated.h"
#include "RTC/RtpObserver.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace RTC
{
	// Tells the host which of its audio producers is the dominant speaker.
	// Each producer keeps one second of audio levels (from the ssrc-audio-level
	// header extension); on every tick the levels become activity scores over
	// an immediate, a medium and a long window, and a challenger replaces the
	// dominant speaker only when it beats it clearly on all three.
	class ActiveSpeakerObserver : public RTC::RtpObserver, public TimerHandleInterface::Listener
	{
	public:
		static constexpr uint16_t MinInterval{ 100u };
		static constexpr uint16_t MaxInterval{ 5000u };

	public:
		class Speaker
		{
		public:
			static constexpr size_t LevelsLen{ 50u };
			static constexpr size_t ImmediatesLen{ 50u };
			static constexpr size_t MediumsLen{ 10u };
			static constexpr size_t LongsLen{ 1u };

		public:
			explicit Speaker(SharedInterface* shared);

		public:
			void LevelChanged(uint32_t level, uint64_t now);
			void LevelTimedOut(uint64_t now);
			void EvalActivityScores();
			// 0: immediate, 1: medium, 2: long.
			double GetActivityScore(uint8_t interval) const;
			// Not in the election, for a paused producer or after an hour without
			// any level.
			bool IsSilenced() const
			{
				return this->paused || this->idle;
			}

		private:
			void WriteLevel(uint8_t sample, uint64_t now);
			bool ComputeImmediates();
			bool ComputeMediums();
			bool ComputeLongs();
			void EvalImmediateActivityScore();
			void EvalMediumActivityScore();
			void EvalLongActivityScore();
			void UpdateMinLevel(int8_t level);

		public:
			// Mirrors the producer's paused state.
			bool paused{ false };
			// Set by the observer's idle check after an hour without levels;
			// cleared by the next level and by a resume of the producer, so a
			// speaker that comes back can win again.
			bool idle{ false };
			double immediateActivityScore{ 1e-10 };
			double mediumActivityScore{ 1e-10 };
			double longActivityScore{ 1e-10 };
			uint64_t lastLevelChangeTime{ 0u };

		private:
			uint8_t minLevel{ 0u };
			uint8_t nextMinLevel{ 0u };
			uint32_t nextMinLevelWindowLen{ 0u };
			// Index 0 is the newest value.
			std::array<uint8_t, ImmediatesLen> immediates{};
			std::array<uint8_t, MediumsLen> mediums{};
			std::array<uint8_t, LongsLen> longs{};
			// Ring of one sample per 20 ms slot.
			std::array<uint8_t, LevelsLen> levels{};
			size_t nextLevelIndex{ 0u };
		};

		class ProducerSpeaker
		{
		public:
			ProducerSpeaker(SharedInterface* shared, RTC::Producer* producer);
			~ProducerSpeaker();

			ProducerSpeaker(const ProducerSpeaker&)            = delete;
			ProducerSpeaker& operator=(const ProducerSpeaker&) = delete;

		public:
			RTC::Producer* producer;
			Speaker* speaker;
		};

	public:
		// Throws SolvarienTypeError without options, and what the registrator
		// throws; nothing is left behind then.
		ActiveSpeakerObserver(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::RtpObserver::Listener* listener,
		  const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options);
		~ActiveSpeakerObserver() override;

	public:
		void AddProducer(RTC::Producer* producer) override;
		void RemoveProducer(RTC::Producer* producer) override;
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void ProducerPaused(RTC::Producer* producer) override;
		void ProducerResumed(RTC::Producer* producer) override;

	public:
		uint16_t GetInterval() const
		{
			return this->interval;
		}
		// Empty when there is none.
		const std::string& GetDominantProducerId() const
		{
			return this->dominantProducerId;
		}
		// Null when the producer was not added.
		const Speaker* GetSpeaker(const std::string& producerId) const;

	private:
		void Paused() override;
		void Resumed() override;
		void Update();
		bool CalculateActiveSpeaker();
		void TimeoutIdleLevels(uint64_t now);

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		// Ln-ratios of the last evaluated challenger's scores to the dominant
		// speaker's.
		std::array<double, 3> relativeActivities{};
		std::string dominantProducerId;
		TimerHandleInterface* timer{ nullptr };
		uint16_t interval{ MinInterval };
		Utils::DenseHashMap<std::string, ProducerSpeaker*> producerSpeakers;
		uint64_t lastIdleCheckTime{ 0u };
	};
} // namespace RTC

#endif
