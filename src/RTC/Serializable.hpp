#ifndef SV_RTC_SERIALIZABLE_HPP
#define SV_RTC_SERIALIZABLE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>

namespace RTC
{
	// Base of every wire object that lives in a byte buffer owned by somebody
	// else. The object reads and writes its fields at offsets into the buffer
	// and keeps only the buffer pointer and two lengths: the capacity it may
	// use (buffer length) and the bytes it uses now (length). It never
	// allocates or frees the buffer; whoever supplies it keeps it alive, or
	// installs a buffer-released listener that frees it once the object lets
	// it go.
	class Serializable
	{
	public:
		// Told, with the object and the buffer it gives up, whenever the object
		// stops using a buffer (moved elsewhere or destroyed).
		using BufferReleasedListener = std::function<void(const Serializable*, uint8_t*)>;
		// Called by Consolidate(): a container uses it to learn that a child
		// built in its free space is complete.
		using ConsolidatedListener = std::function<void()>;

	public:
		Serializable(const uint8_t* buffer, size_t bufferLength);
		virtual ~Serializable();

		Serializable(const Serializable&)            = delete;
		Serializable& operator=(const Serializable&) = delete;

	public:
		virtual void Dump(int indentation = 0) const = 0;
		virtual uint8_t* GetBuffer() const
		{
			return this->buffer;
		}
		virtual size_t GetBufferLength() const
		{
			return this->bufferLength;
		}
		virtual size_t GetLength() const
		{
			return this->length;
		}
		virtual size_t GetAvailableLength() const
		{
			return this->bufferLength - this->length;
		}
		// Copies the wire form into another buffer (overlap allowed) and adopts
		// it with the given capacity.
		virtual void Serialize(uint8_t* buffer, size_t bufferLength);
		// Copy of the object over another buffer, owned by the caller.
		virtual Serializable* Clone(uint8_t* buffer, size_t bufferLength) const = 0;
		// The pointed function object is not owned and must outlive the
		// object (or be cleared before). nullptr clears it.
		virtual void SetBufferReleasedListener(BufferReleasedListener* listener);
		virtual void Consolidate() const;
		// Re-points the object without copying: the caller already placed the
		// bytes there.
		virtual void SetBuffer(uint8_t* buffer);
		virtual void SetBufferLength(size_t bufferLength);
		virtual void SetLength(size_t length);
		// Copies this object's bytes and length into a freshly built target.
		// On failure the target is deleted and the error thrown.
		virtual void CloneInto(Serializable* serializable) const;
		// Zeroes the last `padding` bytes of the wire form.
		virtual void FillPadding(uint8_t padding);
		virtual void SetConsolidatedListener(ConsolidatedListener&& listener);

	private:
		uint8_t* buffer{ nullptr };
		size_t bufferLength{ 0u };
		size_t length{ 0u };
		BufferReleasedListener* bufferReleasedListener{ nullptr };
		ConsolidatedListener consolidatedListener;
	};
} // namespace RTC

#endif
