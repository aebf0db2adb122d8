/*
 * Stores entries in a dense vector and finds them through a separate array of buckets holding
 * entry numbers and hashes. DenseTable does the work; DenseHashMap and DenseHashSet choose the
 * entry type and how its key is taken. An insertion hashes the key, looks it up, grows the buckets
 * if needed, appends the entry and then claims a bucket. The two vectors must stay in step: every
 * entry has exactly one bucket, which names its current index. Insertions and erasures can
 * invalidate iterators and references, as with std::vector.
 */
#ifndef SV_UTILS_DENSE_HASH_MAP_HPP
#define SV_UTILS_DENSE_HASH_MAP_HPP

// Open-addressing hash map and set whose entries live in one dense vector in
// insertion order. Iteration walks that vector; erasing an entry moves the
// last entry into the freed slot (so order is insertion order until the
// first erase, and erase is O(1)). Lookups go through a power-of-two bucket
// table with linear probing and backward-shift deletion (no tombstones).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Utils
{
	namespace detail
	{
		// KeyOf extracts the key from an entry. Hash and KeyEqual are built afresh at each use, so
		// they cannot carry state. A key must not be changed through an iterator, because its
		// bucket would keep the old hash.
		template<typename Value, typename Key, typename KeyOf, typename Hash, typename KeyEqual>
		class DenseTable
		{
		public:
			using key_type        = Key;
			using value_type      = Value;
			using size_type       = std::size_t;
			using container_type  = std::vector<Value>;
			using iterator        = typename container_type::iterator;
			using const_iterator  = typename container_type::const_iterator;

		private:
			struct Bucket
			{
				uint32_t indexPlus1{ 0u }; // 0 means empty.
				// Compared before the key, so a differing hash avoids touching the entry.
				uint32_t hash{ 0u };
			};

		public:
			DenseTable() = default;
			// For repeated keys the first one in the list wins.
			DenseTable(std::initializer_list<Value> init)
			{
				reserve(init.size());
				for (const auto& value : init)
				{
					InsertValue(value);
				}
			}

		public:
			iterator begin() noexcept
			{
				return this->values.begin();
			}
			iterator end() noexcept
			{
				return this->values.end();
			}
			const_iterator begin() const noexcept
			{
				return this->values.begin();
			}
			const_iterator end() const noexcept
			{
				return this->values.end();
			}
			const_iterator cbegin() const noexcept
			{
				return this->values.cbegin();
			}
			const_iterator cend() const noexcept
			{
				return this->values.cend();
			}
			size_type size() const noexcept
			{
				return this->values.size();
			}
			bool empty() const noexcept
			{
				return this->values.empty();
			}
			// The dense array itself, in iteration order.
			const container_type& values_container() const noexcept
			{
				return this->values;
			}
			void clear() noexcept
			{
				this->values.clear();
				// The bucket array keeps its size for a later refill, but each bucket must be
				// blanked, or it would index into the emptied vector.
				for (auto& bucket : this->buckets)
				{
					bucket = Bucket{};
				}
			}
			void reserve(size_type count)
			{
				this->values.reserve(count);
				// Without buckets, even a count of 0 allocates the first 8. A small count never
				// shrinks the table.
				if (NeedsGrowth(count))
				{
					Rehash(BucketCountFor(count));
				}
			}

			iterator find(const Key& key)
			{
				const auto pos = FindBucket(key, HashOf(key));

				return pos == NotFound ? end() : begin() + (this->buckets[pos].indexPlus1 - 1u);
			}
			const_iterator find(const Key& key) const
			{
				const auto pos = FindBucket(key, HashOf(key));

				return pos == NotFound ? end() : begin() + (this->buckets[pos].indexPlus1 - 1u);
			}
			bool contains(const Key& key) const
			{
				return FindBucket(key, HashOf(key)) != NotFound;
			}
			size_type count(const Key& key) const
			{
				return contains(key) ? 1u : 0u;
			}

			std::pair<iterator, bool> insert(const Value& value)
			{
				return InsertValue(value);
			}
			std::pair<iterator, bool> insert(Value&& value)
			{
				return InsertValue(std::move(value));
			}
			// Builds the entry before the lookup, so the arguments may be consumed even when the
			// key already exists.
			template<typename... Args>
			std::pair<iterator, bool> emplace(Args&&... args)
			{
				return InsertValue(Value(std::forward<Args>(args)...));
			}

			size_type erase(const Key& key)
			{
				const auto pos = FindBucket(key, HashOf(key));

				if (pos == NotFound)
				{
					return 0u;
				}

				EraseAtBucket(pos);

				return 1u;
			}
			// Returns an iterator to the same position, which now holds what
			// was the last entry (or end() if the erased entry was the last).
			iterator erase(const_iterator it)
			{
				// The iterator must refer to an entry, not end(). A loop that erases continues
				// from the returned iterator without stepping, or it skips the entry moved in.
				const auto index = static_cast<size_type>(it - cbegin());
				const auto& key  = KeyOf{}(*it);
				const auto pos   = FindBucket(key, HashOf(key));

				EraseAtBucket(pos);

				return begin() + index;
			}
			iterator erase(iterator it)
			{
				return erase(const_iterator(it));
			}

		protected:
			template<typename V>
			std::pair<iterator, bool> InsertValue(V&& value)
			{
				const auto& key  = KeyOf{}(value);
				const auto hash  = HashOf(key);
				const auto found = FindBucket(key, hash);

				if (found != NotFound)
				{
					return { begin() + (this->buckets[found].indexPlus1 - 1u), false };
				}

				// Growth comes before the append: Rehash places every entry in values, so one
				// already appended would get a second bucket from PlaceInBucket.
				if (NeedsGrowth(this->values.size() + 1u))
				{
					Rehash(BucketCountFor(this->values.size() + 1u));
				}

				this->values.push_back(std::forward<V>(value));
				// The value may have been moved from by now, so the hash computed earlier is used.
				// The new size equals the new index plus one.
				PlaceInBucket(static_cast<uint32_t>(this->values.size()), hash);

				return { end() - 1, true };
			}

			// Like InsertValue, but make runs only for a missing key, so a present key causes
			// nothing to be built or moved from.
			template<typename K, typename Make>
			std::pair<iterator, bool> TryEmplaceWith(K&& key, Make&& make)
			{
				const auto hash  = HashOf(key);
				const auto found = FindBucket(key, hash);

				if (found != NotFound)
				{
					return { begin() + (this->buckets[found].indexPlus1 - 1u), false };
				}

				if (NeedsGrowth(this->values.size() + 1u))
				{
					Rehash(BucketCountFor(this->values.size() + 1u));
				}

				this->values.push_back(make(std::forward<K>(key)));
				PlaceInBucket(static_cast<uint32_t>(this->values.size()), hash);

				return { end() - 1, true };
			}

		private:
			static constexpr size_type NotFound = static_cast<size_type>(-1);

			static uint32_t HashOf(const Key& key)
			{
				// Mix the standard hash (identity for integers) so that keys
				// with equal low bits still spread over the buckets.
				uint64_t h = static_cast<uint64_t>(Hash{}(key));

				h ^= h >> 33;
				h *= 0xff51afd7ed558ccdULL;
				h ^= h >> 33;
				h *= 0xc4ceb9fe1a85ec53ULL;
				h ^= h >> 33;

				// Unequal keys can share these 32 bits, so FindBucket still compares the keys.
				return static_cast<uint32_t>(h);
			}

			static size_type BucketCountFor(size_type count)
			{
				// Must stay a power of two, as positions are found by masking. For 7 entries, 8 *
				// 3 = 24 is below 7 * 4 + 4 = 32, so 16 buckets result.
				size_type n = 8u;

				// Keep the load factor at or below 1/2 plus a quarter.
				while (n * 3u < count * 4u + 4u)
				{
					n <<= 1u;
				}

				return n;
			}

			bool NeedsGrowth(size_type count) const
			{
				// 8 buckets hold up to 6 entries; a seventh gives 28 > 24. The buckets left empty
				// are what ends the probe loops.
				return this->buckets.empty() || count * 4u > this->buckets.size() * 3u;
			}

			size_type FindBucket(const Key& key, uint32_t hash) const
			{
				if (this->buckets.empty())
				{
					return NotFound;
				}

				const size_type mask = this->buckets.size() - 1u;

				for (size_type pos = hash & mask;; pos = (pos + 1u) & mask)
				{
					const auto& bucket = this->buckets[pos];

					if (bucket.indexPlus1 == 0u)
					{
						return NotFound;
					}

					if (
					  bucket.hash == hash &&
					  KeyEqual{}(KeyOf{}(this->values[bucket.indexPlus1 - 1u]), key))
					{
						return pos;
					}
				}
			}

			// Does not check for duplicates: the caller has ruled out the key and made room.
			void PlaceInBucket(uint32_t indexPlus1, uint32_t hash)
			{
				const size_type mask = this->buckets.size() - 1u;
				size_type pos        = hash & mask;

				while (this->buckets[pos].indexPlus1 != 0u)
				{
					pos = (pos + 1u) & mask;
				}

				this->buckets[pos] = Bucket{ indexPlus1, hash };
			}

			void Rehash(size_type bucketCount)
			{
				this->buckets.assign(bucketCount, Bucket{});

				for (size_type i = 0; i < this->values.size(); ++i)
				{
					PlaceInBucket(static_cast<uint32_t>(i + 1u), HashOf(KeyOf{}(this->values[i])));
				}
			}

			void EraseAtBucket(size_type pos)
			{
				const size_type mask  = this->buckets.size() - 1u;
				const uint32_t index  = this->buckets[pos].indexPlus1 - 1u;
				const uint32_t lastIx = static_cast<uint32_t>(this->values.size() - 1u);

				// Backward-shift deletion keeps every probe chain unbroken.
				size_type hole = pos;

				for (size_type next = (hole + 1u) & mask;; next = (next + 1u) & mask)
				{
					const auto& bucket = this->buckets[next];

					if (bucket.indexPlus1 == 0u)
					{
						break;
					}

					const size_type ideal = bucket.hash & mask;
					// Distance from the ideal slot to 'next' and to 'hole'.
					const size_type distNext = (next - ideal) & mask;
					const size_type distHole = (hole - ideal) & mask;

					// An entry may move back only if the hole is not before its ideal slot. With 8
					// buckets and the hole at 6, an entry at 7 with ideal 7 has distances 7 and 0
					// and stays; one at 0 with ideal 6 has 0 and 2 and moves, making 0 the hole.
					if (distHole <= distNext)
					{
						this->buckets[hole] = bucket;
						hole                = next;
					}
				}

				this->buckets[hole] = Bucket{};

				// Move the last entry into the freed slot of the dense array.
				if (index != lastIx)
				{
					// This lookup must follow the shift, which may have moved the last entry's
					// bucket, and precede the move, since FindBucket compares with the key still
					// stored at lastIx.
					const auto& lastKey = KeyOf{}(this->values[lastIx]);
					const auto lastPos  = FindBucket(lastKey, HashOf(lastKey));

					this->buckets[lastPos].indexPlus1 = index + 1u;
					this->values[index]               = std::move(this->values[lastIx]);
				}

				this->values.pop_back();
			}

		private:
			container_type values;
			std::vector<Bucket> buckets;
		};

		struct PairFirst
		{
			template<typename P>
			const auto& operator()(const P& pair) const noexcept
			{
				return pair.first;
			}
		};

		struct Identity
		{
			template<typename T>
			const T& operator()(const T& value) const noexcept
			{
				return value;
			}
		};

		// Enums hash as their underlying integer; other key types need a std::hash specialization
		// unless the container is given its own Hash.
		template<typename T>
		struct DenseHash
		{
			std::size_t operator()(const T& value) const
			{
				if constexpr (std::is_enum_v<T>)
				{
					return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
				}
				else
				{
					return std::hash<T>{}(value);
				}
			}
		};
	} // namespace detail

	// The key in an entry is not const, unlike in std::unordered_map, because erasing move-assigns
	// one entry over another.
	template<
	  typename Key,
	  typename T,
	  typename Hash     = detail::DenseHash<Key>,
	  typename KeyEqual = std::equal_to<Key>>
	class DenseHashMap
	  : public detail::DenseTable<std::pair<Key, T>, Key, detail::PairFirst, Hash, KeyEqual>
	{
		using Base = detail::DenseTable<std::pair<Key, T>, Key, detail::PairFirst, Hash, KeyEqual>;

	public:
		using mapped_type = T;
		using Base::Base;

		// A missing key is inserted with a value-initialized T, such as 0 for an int, so even a
		// plain read can grow the map.
		T& operator[](const Key& key)
		{
			return try_emplace(key).first->second;
		}
		T& at(const Key& key)
		{
			auto it = this->find(key);

			if (it == this->end())
			{
				throw std::out_of_range("DenseHashMap::at");
			}

			return it->second;
		}
		const T& at(const Key& key) const
		{
			auto it = this->find(key);

			if (it == this->end())
			{
				throw std::out_of_range("DenseHashMap::at");
			}

			return it->second;
		}
		template<typename... Args>
		std::pair<typename Base::iterator, bool> try_emplace(const Key& key, Args&&... args)
		{
			return this->TryEmplaceWith(
			  key,
			  [&](const Key& k)
			  {
				  return std::pair<Key, T>(
				    std::piecewise_construct, std::forward_as_tuple(k),
				    std::forward_as_tuple(std::forward<Args>(args)...));
			  });
		}
		template<typename M>
		std::pair<typename Base::iterator, bool> insert_or_assign(const Key& key, M&& obj)
		{
			auto result = try_emplace(key, std::forward<M>(obj));

			if (!result.second)
			{
				// obj is still intact here although it was forwarded above: try_emplace uses its
				// arguments only when it inserts.
				result.first->second = std::forward<M>(obj);
			}

			return result;
		}
	};

	template<typename Key, typename Hash = detail::DenseHash<Key>, typename KeyEqual = std::equal_to<Key>>
	class DenseHashSet : public detail::DenseTable<Key, Key, detail::Identity, Hash, KeyEqual>
	{
		using Base = detail::DenseTable<Key, Key, detail::Identity, Hash, KeyEqual>;

	public:
		using Base::Base;
	};
} // namespace Utils

#endif
