#define SV_CLASS "RTC::SeqManager"

#include "RTC/SeqManager.hpp"
#include <algorithm>
#include <iterator>

namespace RTC
{
	template<typename T, uint8_t N>
	bool SeqManager<T, N>::Input(T input, T& output)
	{
		if (this->checkSyncFirstInput && IsBeforeSync(input))
		{
			return false;
		}

		T offset = this->base;

		if (!this->dropped.empty())
		{
			if (this->started && IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput          = input;
				this->maxForwardedInput = input;
			}

			ClearDropped();

			if (!this->dropped.empty())
			{
				const auto it = std::lower_bound(
				  this->dropped.begin(), this->dropped.end(), input, SeqLowerThan{});

				if (it != this->dropped.end() && ((*it ^ input) & MaxValue) == 0)
				{
					return false;
				}

				const auto before = static_cast<T>(std::distance(this->dropped.begin(), it));

				offset = Sub(this->base, before);
			}
			else
			{
				offset = this->base;
			}
		}

		const T mapped = Add(offset, input);

		if (!this->started)
		{
			this->started           = true;
			this->maxInput          = input;
			this->maxForwardedInput = input;
			this->maxOutput         = mapped;
		}
		else
		{
			if (IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput          = input;
				this->maxForwardedInput = input;
			}

			if (IsSeqHigherThan(mapped, this->maxOutput))
			{
				this->maxOutput = mapped;
			}
		}

		output = Add(mapped, this->initialOutput);

		return true;
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Drop(T input)
	{
		if (IsSeqHigherThan(input, this->maxInput))
		{
			this->maxInput        = input;
			this->maxDroppedInput = input;

			InsertDropped(input);
			ClearDropped();
		}
		// The newest input seen was itself dropped and this one is newer than
		// the newest forwarded input: the dropped packets of one run arrived out
		// of order, and this one must count too to keep the outputs gap-free.
		else if (
		  this->maxInput == this->maxDroppedInput && IsSeqHigherThan(input, this->maxForwardedInput))
		{
			InsertDropped(input);
			ClearDropped();
		}
		// Otherwise the input is not newer than the newest forwarded one: the
		// outputs handed out already account for it.
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Sync(T input)
	{
		this->maxInput = input;
		this->base     = Sub(this->maxOutput, input);

		this->dropped.clear();

		this->checkSyncFirstInput = false;
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Sync(T input, T first, T maxLateness)
	{
		Sync(input);

		this->checkSyncFirstInput = true;
		this->syncFirstInput      = first & MaxValue;
		this->syncMaxLateness     = maxLateness;
	}

	template<typename T, uint8_t N>
	bool SeqManager<T, N>::IsBeforeSync(T input)
	{
		// Right after the sync the newest input lies just below the first one
		// (the top quarter of the distance range); from there it moves forward.
		// Once it lies half the range or more past the first input, an input
		// "lower" than the first one could as well be a newer one.
		const T distance = Sub(this->maxInput, this->syncFirstInput);

		if (distance > MaxValue / 2 && distance <= MaxValue - MaxValue / 4)
		{
			this->checkSyncFirstInput = false;

			return false;
		}

		// Lower than the first input of the sync, by no more than a late input
		// can be, and lower than the newest input: a late packet of the sequence
		// before the sync.
		return IsSeqLowerThan(input, this->syncFirstInput) &&
		       Sub(this->syncFirstInput, input) <= this->syncMaxLateness &&
		       IsSeqLowerThan(input, this->maxInput);
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::InsertDropped(T input)
	{
		const auto it =
		  std::lower_bound(this->dropped.begin(), this->dropped.end(), input, SeqLowerThan{});

		if (it != this->dropped.end() && ((*it ^ input) & MaxValue) == 0)
		{
			return;
		}

		this->dropped.insert(it, input);
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::ClearDropped()
	{
		if (this->dropped.empty())
		{
			return;
		}

		T removed{ 0 };

		// An entry more than half the range behind maxInput reads as higher than
		// it: it is stale. base absorbs it so that outputs do not jump.
		while (!this->dropped.empty() && IsSeqHigherThan(this->dropped.front(), this->maxInput))
		{
			this->dropped.pop_front();
			++removed;
		}

		this->base = Sub(this->base, removed);
	}

	template class SeqManager<uint8_t, 0>;
	template class SeqManager<uint8_t, 3>;
	template class SeqManager<uint16_t, 0>;
	template class SeqManager<uint16_t, 15>;
} // namespace RTC
