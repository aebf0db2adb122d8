#ifndef SV_RTC_KEY_FRAME_REQUEST_MANAGER_HPP
#define SV_RTC_KEY_FRAME_REQUEST_MANAGER_HPP

#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace RTC
{
	// The key-frame request state of one SSRC: pending from Start() (and from
	// creation) until a key frame or a timeout without retry ends it. Its
	// timer tells the manager when the key frame is late. Kept (with its
	// timer) between requests, so that requesting again allocates nothing.
	class PendingKeyFrameInfo : public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* keyFrameRequestInfo) = 0;
		};

	public:
		static constexpr uint64_t KeyFrameRetransmissionWaitTimeMs{ 1000u };

	public:
		PendingKeyFrameInfo(Listener* listener, SharedInterface* shared, uint32_t ssrc);
		~PendingKeyFrameInfo() override;

		PendingKeyFrameInfo(const PendingKeyFrameInfo&)            = delete;
		PendingKeyFrameInfo& operator=(const PendingKeyFrameInfo&) = delete;

	public:
		uint32_t GetSsrc() const
		{
			return this->ssrc;
		}
		void SetRetryOnTimeout(bool notify)
		{
			this->retryOnTimeout = notify;
		}
		bool GetRetryOnTimeout() const
		{
			return this->retryOnTimeout;
		}
		bool IsPending() const
		{
			return this->pending;
		}
		// A new request: pending, with one retry, its wait started afresh.
		void Start();
		// Waits afresh for the request sent now.
		void Restart()
		{
			this->timer->Restart();
		}
		// Answered, or given up.
		void Stop();

		/* TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		uint32_t ssrc{ 0u };
		TimerHandleInterface* timer{ nullptr };
		bool pending{ false };
		bool retryOnTimeout{ true };
	};

	// The delay window of one SSRC, open from Open() (and from creation) until
	// its timer fires: needs seen while it is open are only remembered, and
	// served when it closes. Kept (with its timer) once closed, for the next
	// window.
	class KeyFrameRequestDelayer : public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) = 0;
		};

	public:
		KeyFrameRequestDelayer(Listener* listener, SharedInterface* shared, uint32_t ssrc, uint32_t delay);
		~KeyFrameRequestDelayer() override;

		KeyFrameRequestDelayer(const KeyFrameRequestDelayer&)            = delete;
		KeyFrameRequestDelayer& operator=(const KeyFrameRequestDelayer&) = delete;

	public:
		uint32_t GetSsrc() const
		{
			return this->ssrc;
		}
		bool GetKeyFrameRequested() const
		{
			return this->keyFrameRequested;
		}
		void SetKeyFrameRequested(bool flag)
		{
			this->keyFrameRequested = flag;
		}
		bool IsOpen() const
		{
			return this->open;
		}
		// A fresh window, with no need remembered.
		void Open();

		/* TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		uint32_t ssrc{ 0u };
		uint32_t delay{ 0u };
		TimerHandleInterface* timer{ nullptr };
		bool open{ false };
		bool keyFrameRequested{ false };
	};

	// Decides, per SSRC of a producer's receive streams, when a key frame is
	// really requested from the remote sender: merges the many needs of the
	// consumers, retries once when the key frame is late, and can hold further
	// requests back for a delay after each request.
	class KeyFrameRequestManager : public PendingKeyFrameInfo::Listener,
	                               public KeyFrameRequestDelayer::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Send a key-frame request for this SSRC now.
			virtual void OnKeyFrameNeeded(KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) = 0;
		};

	public:
		// keyFrameRequestDelay 0 means no delay window.
		KeyFrameRequestManager(Listener* listener, SharedInterface* shared, uint32_t keyFrameRequestDelay);
		~KeyFrameRequestManager() override;

		KeyFrameRequestManager(const KeyFrameRequestManager&)            = delete;
		KeyFrameRequestManager& operator=(const KeyFrameRequestManager&) = delete;

	public:
		void KeyFrameNeeded(uint32_t ssrc);
		// Always sends a request.
		void ForceKeyFrameNeeded(uint32_t ssrc);
		void KeyFrameReceived(uint32_t ssrc);
		bool IsKeyFrameRequestPending(uint32_t ssrc) const
		{
			auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

			return it != this->mapSsrcPendingKeyFrameInfo.end() && it->second->IsPending();
		}
		bool IsKeyFrameRequestDelayed(uint32_t ssrc) const
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			return it != this->mapSsrcKeyFrameRequestDelayer.end() && it->second->IsOpen();
		}

		/* PendingKeyFrameInfo::Listener. */
	public:
		void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo) override;

		/* KeyFrameRequestDelayer::Listener. */
	public:
		void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) override;

	private:
		// Start (open) the SSRC's entry, created when it has none.
		void StartPendingKeyFrameInfo(uint32_t ssrc);
		void OpenKeyFrameRequestDelayer(uint32_t ssrc);

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		uint32_t keyFrameRequestDelay{ 0u };
		// Owned values, one per SSRC of the producer that ever needed a key
		// frame; idle ones stay for the next request.
		Utils::DenseHashMap<uint32_t, PendingKeyFrameInfo*> mapSsrcPendingKeyFrameInfo;
		Utils::DenseHashMap<uint32_t, KeyFrameRequestDelayer*> mapSsrcKeyFrameRequestDelayer;
	};
} // namespace RTC

#endif
