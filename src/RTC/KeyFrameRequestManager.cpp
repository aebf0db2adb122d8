#define SV_CLASS "KeyFrameRequestManager"

#include "RTC/KeyFrameRequestManager.hpp"
#include "Logger.hpp"

namespace RTC
{
	/* PendingKeyFrameInfo. */

	PendingKeyFrameInfo::PendingKeyFrameInfo(Listener* listener, SharedInterface* shared, uint32_t ssrc)
	  : listener(listener), ssrc(ssrc)
	{
		this->timer = shared->CreateTimer(this);
		this->timer->Start(KeyFrameRetransmissionWaitTimeMs, 0u);
	}

	PendingKeyFrameInfo::~PendingKeyFrameInfo()
	{
		this->timer->Stop();
		delete this->timer;
	}

	void PendingKeyFrameInfo::OnTimer(TimerHandleInterface* timer)
	{
		// The listener may delete this object: nothing after the call.
		if (timer == this->timer)
		{
			this->listener->OnKeyFrameRequestTimeout(this);
		}
	}

	/* KeyFrameRequestDelayer. */

	KeyFrameRequestDelayer::KeyFrameRequestDelayer(
	  Listener* listener, SharedInterface* shared, uint32_t ssrc, uint32_t delay)
	  : listener(listener), ssrc(ssrc)
	{
		this->timer = shared->CreateTimer(this);
		this->timer->Start(delay, 0u);
	}

	KeyFrameRequestDelayer::~KeyFrameRequestDelayer()
	{
		this->timer->Stop();
		delete this->timer;
	}

	void KeyFrameRequestDelayer::OnTimer(TimerHandleInterface* timer)
	{
		// The listener deletes this object: nothing after the call.
		if (timer == this->timer)
		{
			this->listener->OnKeyFrameDelayTimeout(this);
		}
	}

	/* KeyFrameRequestManager. */

	KeyFrameRequestManager::KeyFrameRequestManager(
	  Listener* listener, SharedInterface* shared, uint32_t keyFrameRequestDelay)
	  : listener(listener), shared(shared), keyFrameRequestDelay(keyFrameRequestDelay)
	{
	}

	KeyFrameRequestManager::~KeyFrameRequestManager()
	{
		for (auto& kv : this->mapSsrcPendingKeyFrameInfo)
		{
			delete kv.second;
		}
		this->mapSsrcPendingKeyFrameInfo.clear();

		for (auto& kv : this->mapSsrcKeyFrameRequestDelayer)
		{
			delete kv.second;
		}
		this->mapSsrcKeyFrameRequestDelayer.clear();
	}

	void KeyFrameRequestManager::KeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay > 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// A delay window is open: remember the need for when it closes.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				it->second->SetKeyFrameRequested(true);

				return;
			}

			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
			  new KeyFrameRequestDelayer(this, this->shared, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		// A request is pending: it only earns a retry.
		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->SetRetryOnTimeout(true);

			return;
		}

		this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, this->shared, ssrc);

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::ForceKeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay > 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// Replace any open window by a fresh one.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				delete it->second;
				this->mapSsrcKeyFrameRequestDelayer.erase(it);
			}

			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
			  new KeyFrameRequestDelayer(this, this->shared, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->SetRetryOnTimeout(true);
			it->second->Restart();
		}
		else
		{
			this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, this->shared, ssrc);
		}

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::KeyFrameReceived(uint32_t ssrc)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it == this->mapSsrcPendingKeyFrameInfo.end())
		{
			return;
		}

		delete it->second;
		this->mapSsrcPendingKeyFrameInfo.erase(it);
	}

	void KeyFrameRequestManager::OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(pendingKeyFrameInfo->GetSsrc());

		SV_ASSERT(
		  it != this->mapSsrcPendingKeyFrameInfo.end(), "PendingKeyFrameInfo not present in the map");

		if (!pendingKeyFrameInfo->GetRetryOnTimeout())
		{
			delete pendingKeyFrameInfo;
			this->mapSsrcPendingKeyFrameInfo.erase(it);

			return;
		}

		// Retry once, and wait again.
		pendingKeyFrameInfo->SetRetryOnTimeout(false);
		pendingKeyFrameInfo->Restart();

		const uint32_t ssrc = pendingKeyFrameInfo->GetSsrc();

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer)
	{
		auto it = this->mapSsrcKeyFrameRequestDelayer.find(keyFrameRequestDelayer->GetSsrc());

		SV_ASSERT(
		  it != this->mapSsrcKeyFrameRequestDelayer.end(), "KeyFrameRequestDelayer not present in the map");

		const uint32_t ssrc          = keyFrameRequestDelayer->GetSsrc();
		const bool keyFrameRequested = keyFrameRequestDelayer->GetKeyFrameRequested();

		delete keyFrameRequestDelayer;
		this->mapSsrcKeyFrameRequestDelayer.erase(it);

		if (keyFrameRequested)
		{
			KeyFrameNeeded(ssrc);
		}
	}
} // namespace RTC
