#ifndef SV_RTC_SEQ_MANAGER_HPP
#define SV_RTC_SEQ_MANAGER_HPP

#include <cstdint>
#include <deque>
#include <limits>
#include <type_traits>

namespace RTC
{
	// Maps the sequence numbers of an incoming stream (inputs) onto those of an
	// outgoing one (outputs) so that the outputs stay gap-free while the caller
	// drops some inputs. T is an unsigned type; N the number of significant
	// bits (0: all bits of T). Every stored or returned value is reduced modulo
	// MaxValue + 1.
	//
	// Instantiated (SeqManager.cpp) for <uint8_t, 0>, <uint8_t, 3>,
	// <uint16_t, 0> and <uint16_t, 15>.
	template<typename T, uint8_t N = 0>
	class SeqManager
	{
		static_assert(std::is_unsigned_v<T>, "T must be an unsigned integer type");
		static_assert(N < sizeof(T) * 8, "N must be below the bit width of T");

	public:
		static constexpr T MaxValue =
		  (N == 0) ? std::numeric_limits<T>::max() : static_cast<T>((T{ 1 } << N) - 1);

	public:
		struct SeqLowerThan
		{
			bool operator()(T lhs, T rhs) const
			{
				return SeqManager::IsSeqLowerThan(lhs, rhs);
			}
		};

		struct SeqHigherThan
		{
			bool operator()(T lhs, T rhs) const
			{
				return SeqManager::IsSeqHigherThan(lhs, rhs);
			}
		};

	public:
		static bool IsSeqHigherThan(T lhs, T rhs)
		{
			const T a = lhs & MaxValue;
			const T b = rhs & MaxValue;

			return (a > b && static_cast<T>(a - b) <= MaxValue / 2) ||
			       (a < b && static_cast<T>(b - a) > MaxValue / 2);
		}
		static bool IsSeqLowerThan(T lhs, T rhs)
		{
			return IsSeqHigherThan(rhs, lhs);
		}

	public:
		explicit SeqManager(T initialOutput = 0) : initialOutput(initialOutput)
		{
		}

	public:
		// Maps an input the caller forwards. False (output untouched) when the
		// input was recorded as dropped.
		bool Input(T input, T& output);
		// Records that the caller will not forward the input.
		void Drop(T input);
		// The input following `input` continues right after the highest output
		// handed out so far. Forgets every recorded drop.
		void Sync(T input);
		// The same, and inputs lower than `first` (the input that starts the
		// new sequence) by at most `maxLateness` belong to the sequence before
		// the sync: their outputs were handed out already, so Input() refuses
		// them for as long as wrap-around order can tell them from newer ones.
		// (An input further behind is no late one but a jump, e.g. a restart of
		// the numbering.)
		void Sync(T input, T first, T maxLateness);
		T GetMaxInput() const
		{
			return this->maxInput;
		}
		T GetMaxOutput() const
		{
			return Add(this->maxOutput, this->initialOutput);
		}

	private:
		void ClearDropped();
		static T Add(T a, T b)
		{
			return static_cast<T>(static_cast<T>(a + b) & MaxValue);
		}
		static T Sub(T a, T b)
		{
			return static_cast<T>(static_cast<T>(a - b) & MaxValue);
		}
		void InsertDropped(T input);
		// Refuses an input that precedes the last sync; stops checking once
		// the newest input lies half the range beyond it.
		bool IsBeforeSync(T input);

	private:
		bool started{ false };
		T initialOutput{ 0 };
		T base{ 0 };
		T maxOutput{ 0 };
		T maxInput{ 0 };
		T maxDroppedInput{ 0 };
		T maxForwardedInput{ 0 };
		// The first input after the last sync, while older inputs are refused.
		bool checkSyncFirstInput{ false };
		T syncFirstInput{ 0 };
		T syncMaxLateness{ 0 };
		// Dropped inputs still near maxInput, sorted by SeqLowerThan without
		// duplicates. A deque: new drops land at the back and stale ones leave
		// from the front, both in constant time, so a consumer that drops many
		// packets pays no per-packet memmove of the whole list.
		std::deque<T> dropped;
	};
} // namespace RTC

#endif
