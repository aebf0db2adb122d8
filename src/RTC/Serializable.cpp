// Keeps a buffer pointer, its capacity and the used length in step for derived wire objects. The
// length starts at 0, and the checks in the setters and in Serialize() keep it within the
// capacity, so the subtraction in GetAvailableLength() cannot wrap. Serialize() and CloneInto()
// copy bytes, while SetBuffer() only swaps the pointer.
#define SV_CLASS "RTC::Serializable"

#include "RTC/Serializable.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstring>

namespace RTC
{
	Serializable::Serializable(const uint8_t* buffer, size_t bufferLength)
	  : buffer(const_cast<uint8_t*>(buffer)), bufferLength(bufferLength)
	{
	}

	Serializable::~Serializable()
	{
		// The pointer may be null and the function it points to may be empty; calling an empty
		// std::function throws, which in a destructor would end the process.
		if (this->bufferReleasedListener && *this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}
	}

	void Serializable::Serialize(uint8_t* buffer, size_t bufferLength)
	{
		if (bufferLength < this->length)
		{
			SV_THROW_TYPE_ERROR(
			  "bufferLength (%zu bytes) is lower than current length (%zu bytes)",
			  bufferLength,
			  this->length);
		}

		// Serializing in place only updates the capacity: telling the listener here could free the
		// buffer still in use.
		if (buffer != this->buffer)
		{
			std::memmove(buffer, this->buffer, this->length);

			// Told while the object still points at the buffer it gives up.
			if (this->bufferReleasedListener && *this->bufferReleasedListener)
			{
				(*this->bufferReleasedListener)(this, this->buffer);
			}

			this->buffer = buffer;
		}

		this->bufferLength = bufferLength;
	}

	void Serializable::SetBufferReleasedListener(BufferReleasedListener* listener)
	{
		this->bufferReleasedListener = listener;
	}

	void Serializable::Consolidate() const
	{
		if (!this->consolidatedListener)
		{
			SV_THROW_ERROR("consolidated listener not set");
		}

		this->consolidatedListener();
	}

	void Serializable::SetBuffer(uint8_t* buffer)
	{
		// Setting the same pointer again releases nothing, so the listener must not run.
		if (buffer == this->buffer)
		{
			return;
		}

		if (this->bufferReleasedListener && *this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}

		this->buffer = buffer;
	}

	void Serializable::SetBufferLength(size_t bufferLength)
	{
		if (bufferLength < this->length)
		{
			SV_THROW_TYPE_ERROR(
			  "buffer length (%zu bytes) is lower than current length (%zu bytes)",
			  bufferLength,
			  this->length);
		}
		else if (bufferLength == 0u)
		{
			// Reached only while the length is still 0, since otherwise the check above already
			// refuses a capacity of 0.
			SV_THROW_TYPE_ERROR("bufferLength cannot be 0");
		}

		this->bufferLength = bufferLength;
	}

	void Serializable::SetLength(size_t length)
	{
		if (length > this->bufferLength)
		{
			SV_THROW_TYPE_ERROR(
			  "length (%zu bytes) is larger than internal buffer maximum length (%zu bytes)",
			  length,
			  this->bufferLength);
		}
		else if (length == 0u)
		{
			SV_THROW_TYPE_ERROR("length cannot be 0");
		}

		this->length = length;
	}

	void Serializable::CloneInto(Serializable* serializable) const
	{
		const size_t targetBufferLength = serializable->GetBufferLength();

		if (targetBufferLength < this->length)
		{
			// The caller gets nothing back, so nothing is left for it to free.
			delete serializable;

			SV_THROW_TYPE_ERROR(
			  "bufferLength (%zu bytes) is lower than current length (%zu bytes)",
			  targetBufferLength,
			  this->length);
		}

		std::memmove(serializable->GetBuffer(), this->buffer, this->length);

		// Set through the target's own setter, which also refuses 0.
		serializable->SetLength(this->length);
	}

	void Serializable::FillPadding(uint8_t padding)
	{
		// With length 2 and padding 3 the write would start one byte before the buffer.
		if (padding > this->length)
		{
			SV_THROW_TYPE_ERROR(
			  "padding (%u bytes) cannot be greater than length (%zu bytes)", padding, this->length);
		}

		if (padding == 0u)
		{
			return;
		}

		// With length 20 and padding 3 this clears offsets 17 to 19.
		std::memset(this->buffer + this->length - padding, 0, padding);
	}

	void Serializable::SetConsolidatedListener(ConsolidatedListener&& listener)
	{
		this->consolidatedListener = std::move(listener);
	}
} // namespace RTC
