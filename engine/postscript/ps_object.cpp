#include "engine/postscript/ps_object.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace teskpdf {

namespace psmeter {
thread_local constinit std::int64_t tPayloadBytes = 0;
thread_local constinit std::uint64_t tDictGeneration = 0;
thread_local constinit std::int64_t tWorkUnits = 0;
thread_local constinit PsKeyHashHint tKeyHashHint;
thread_local constinit std::uint64_t tDictStackGeneration = 0;
thread_local constinit std::array<std::uint64_t, kNewKeyBuckets> tNewKeys{};
} // namespace psmeter

namespace {
thread_local std::vector<PsPayloadRegistry *> tOpenRegistries;
thread_local PsGlobalVm *tGlobalVm = nullptr;

// Registers a payload just made when the thread allocates in global VM.
template <typename T>
inline void noteAllocation(const std::shared_ptr<T> &payload)
{
    if (tGlobalVm && tGlobalVm->allocating) [[unlikely]]
        tGlobalVm->add(payload);
}
} // namespace

PsGlobalVm::PsGlobalVm() : m_previous(tGlobalVm)
{
    tGlobalVm = this;
}

PsGlobalVm::~PsGlobalVm()
{
    if (tGlobalVm == this)
        tGlobalVm = m_previous;
}

void PsGlobalVm::add(const std::shared_ptr<void> &payload)
{
    m_payloads.insert(payload.get(), payload);
    if (std::size_t(m_payloads.size()) < m_pruneAt)
        return;
    m_payloads.removeIf([](const auto &entry) { return entry.value().expired(); });
    m_pruneAt = std::max<std::size_t>(1024, 2 * std::size_t(m_payloads.size()));
}

bool PsGlobalVm::contains(const void *payload) const
{
    const auto it = m_payloads.constFind(payload);
    if (it == m_payloads.constEnd())
        return false;
    const std::shared_ptr<void> alive = it.value().lock();
    return alive && alive.get() == payload;
}

PsPayloadRegistry::PsPayloadRegistry() : m_openOn(&tOpenRegistries)
{
    m_openOn->push_back(this);
}

PsPayloadRegistry::~PsPayloadRegistry()
{
    // Registries usually close in the reverse order of opening, but need not.
    const auto it = std::find(m_openOn->rbegin(), m_openOn->rend(), this);
    if (it != m_openOn->rend())
        m_openOn->erase(std::next(it).base());
}

void PsPayloadRegistry::add(const std::shared_ptr<PsElementList> &list)
{
    m_lists.emplace_back(list);
    pruneWhenGrown();
}

void PsPayloadRegistry::add(const std::shared_ptr<PsDictTable> &dict)
{
    m_dicts.emplace_back(dict);
    pruneWhenGrown();
}

void PsPayloadRegistry::pruneWhenGrown()
{
    if (m_lists.size() + m_dicts.size() < m_pruneAt)
        return;
    std::erase_if(m_lists, [](const auto &entry) { return entry.expired(); });
    std::erase_if(m_dicts, [](const auto &entry) { return entry.expired(); });
    m_pruneAt = std::max<std::size_t>(1024, 2 * (m_lists.size() + m_dicts.size()));
}

template <typename T>
static std::vector<std::shared_ptr<T>> lockAll(const std::vector<std::weak_ptr<T>> &entries)
{
    std::vector<std::shared_ptr<T>> live;
    live.reserve(entries.size());
    for (const auto &entry : entries)
        if (auto payload = entry.lock())
            live.push_back(std::move(payload));
    return live;
}

std::vector<std::shared_ptr<PsElementList>> PsPayloadRegistry::liveLists() const
{
    return lockAll(m_lists);
}
std::vector<std::shared_ptr<PsDictTable>> PsPayloadRegistry::liveDicts() const
{
    return lockAll(m_dicts);
}

using namespace psmeter;

namespace {

struct StringDeleter {
    void operator()(QByteArray *buffer) const
    {
        tPayloadBytes -= buffer->size() + std::int64_t(sizeof(QByteArray));
        delete buffer;
    }
};

// Lists and dictionaries hold values that hold further lists and dictionaries, nested as
// deeply as a program likes. Freeing them one inside the other would recurse once per level
// and could exhaust the machine stack, so payloads freed while another one is being freed
// wait in a queue that the outermost release works off.
// Lists share one allocation with their reference count, so a list's elements, not the list
// object, wait in their own queue: moving them out leaves an empty list to destroy in place.
thread_local bool tReleasing = false;
thread_local std::vector<std::pair<void *, void (*)(void *)>> tReleaseQueue;
thread_local std::vector<PsElementList> tListReleaseQueue;

void releaseQueued()
{
    tReleasing = true;
    for (;;) {
        if (!tListReleaseQueue.empty()) {
            const PsElementList elements = std::move(tListReleaseQueue.back());
            tListReleaseQueue.pop_back();
        } else if (!tReleaseQueue.empty()) {
            const auto [p, destroy] = tReleaseQueue.back();
            tReleaseQueue.pop_back();
            destroy(p);
        } else {
            break;
        }
    }
    tReleasing = false;
}

template <typename T>
void deleteLater(T *payload)
{
    tReleaseQueue.emplace_back(payload, [](void *p) { delete static_cast<T *>(p); });
    if (!tReleasing)
        releaseQueued();
}

// Allocates a list together with its control block; destroying the list settles its payload
// bytes and hands its elements to the release queue.
template <typename T>
struct ListAllocator {
    using value_type = T;
    ListAllocator() = default;
    template <typename U>
    ListAllocator(const ListAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <typename U>
    void destroy(U *list) noexcept
    {
        static_assert(std::is_same_v<U, PsElementList>);
        tPayloadBytes -= list->size() * std::int64_t(sizeof(PsObject)) + std::int64_t(sizeof(PsElementList));
        if (!list->isEmpty())
            tListReleaseQueue.push_back(std::move(*list));
        std::destroy_at(list);
        if (!tReleasing)
            releaseQueued();
    }
    template <typename U>
    bool operator==(const ListAllocator<U> &) const noexcept
    {
        return true;
    }
};

struct DictDeleter {
    void operator()(PsDictTable *table) const
    {
        tPayloadBytes -= psDictTableBytes(table->size());
        deleteLater(table);
    }
};

} // namespace

std::int64_t psDictTableBytes(qsizetype entries)
{
    constexpr std::int64_t kSlot = std::int64_t(sizeof(PsKey) + sizeof(PsObject));
    constexpr std::int64_t kBlock = 160; // per block of 128 slots: offsets and bookkeeping
    std::int64_t bytes = std::int64_t(sizeof(QHash<PsKey, PsObject>));
    if (entries > 0)
        bytes += std::max<std::int64_t>(entries + entries / 4, 48) * kSlot + (entries / 64 + 1) * kBlock;
    return bytes;
}

std::int64_t psToInt64(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(value);
}

bool isIntegral(double value)
{
    return double(psToInt64(value)) == value;
}

QByteArray formatNumberG6(double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    return QByteArray(buffer, n);
}

QByteArray numberKeyText(double value)
{
    if (isIntegral(value)) {
        const qint64 integer = psToInt64(value);
        // Small counts key dictionaries all the time; their texts are written once into one
        // static block and handed out as views of it, which copies share without a reference count.
        constexpr qint64 kShared = 1024;
        if (integer >= 0 && integer < kShared) {
            struct SharedTexts {
                // "0" to "1023", each followed by a terminating zero.
                std::array<char, 10 * 2 + 90 * 3 + 900 * 4 + 24 * 5> bytes{};
                std::array<QByteArray, kShared> texts;
                SharedTexts()
                {
                    char *at = bytes.data();
                    for (qint64 i = 0; i < kShared; ++i) {
                        const auto written = std::to_chars(at, bytes.data() + bytes.size(), i);
                        texts[size_t(i)] = QByteArray::fromRawData(at, qsizetype(written.ptr - at));
                        at = written.ptr + 1;
                    }
                }
            };
            static const SharedTexts shared;
            return shared.texts[size_t(integer)];
        }
        return QByteArray::number(integer);
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

void PsObject::releasePayloads()
{
    // Only the payloads held are touched: a value holds one or two of them.
    if (ownsShare(dictionary))
        dictionary.reset();
    if (ownsShare(root))
        root.reset();
    if (ownsShare(elements))
        elements.reset();
    if (ownsShare(stringBuffer))
        stringBuffer.reset();
    if (text.data_ptr().data())
        text = QByteArray();
}

void PsObject::copyPayloads(const PsObject &other)
{
    // Every field is empty, so each one held is constructed over its empty self: there is no
    // previous reference to drop.
    if (const_cast<QByteArray &>(other.text).data_ptr().data())
        std::construct_at(&text, other.text);
    if (other.stringBuffer)
        std::construct_at(&stringBuffer, other.stringBuffer);
    if (other.elements)
        std::construct_at(&elements, other.elements);
    if (other.root)
        std::construct_at(&root, other.root);
    if (other.dictionary)
        std::construct_at(&dictionary, other.dictionary);
}

void PsObject::assignPayloadValue(const PsObject &other)
{
    if (!holdsPayload()) {
        copyPlainFields(other);
        copyPayloads(other);
        return;
    }
    // The copy is taken before this value's payloads go, so other may live inside them (or
    // be this value itself).
    PsObject copy(other);
    swap(*this, copy);
}

void PsObject::takePayloadValue(PsObject &other) noexcept
{
    if (this == &other)
        return;
    if (!holdsPayload()) {
        // Nothing to release (a moved-from value, as in a swap): the fields are taken over.
        copyPlainFields(other);
        std::construct_at(&text, std::move(other.text));
        std::construct_at(&stringBuffer, std::move(other.stringBuffer));
        std::construct_at(&elements, std::move(other.elements));
        std::construct_at(&root, std::move(other.root));
        std::construct_at(&dictionary, std::move(other.dictionary));
        return;
    }
    PsObject taken(std::move(other));
    swap(*this, taken);
}

PsObject PsObject::makeString(const QByteArray &bytes)
{
    PsObject o;
    o.type = PsObjectType::String;
    tPayloadBytes += bytes.size() + std::int64_t(sizeof(QByteArray));
    tWorkUnits += psByteWork(bytes.size());
    o.stringBuffer = std::shared_ptr<QByteArray>(new QByteArray(bytes), StringDeleter{});
    o.stringStart = 0;
    o.stringLength = std::int32_t(bytes.size());
    noteAllocation(o.stringBuffer);
    return o;
}

// The makers below construct the text (moved from the argument) over the new value's empty
// one, which is inline, where assigning it would be a library call.
PsObject PsObject::makeExecutableName(QByteArray bytes)
{
    PsObject o;
    o.type = PsObjectType::ExecutableName;
    std::construct_at(&o.text, std::move(bytes));
    return o;
}

PsObject PsObject::makeName(QByteArray bytes)
{
    PsObject o;
    o.type = PsObjectType::LiteralName;
    std::construct_at(&o.text, std::move(bytes));
    return o;
}

PsObject PsObject::makeArray(PsElementList list, bool executable)
{
    PsObject o;
    o.type = executable ? PsObjectType::Procedure : PsObjectType::Array;
    tPayloadBytes += list.size() * std::int64_t(sizeof(PsObject)) + std::int64_t(sizeof(PsElementList));
    tWorkUnits += psElementWork(list.size());
    o.elements = std::allocate_shared<PsElementList>(ListAllocator<PsElementList>(), std::move(list));
    if (!tOpenRegistries.empty())
        tOpenRegistries.back()->add(o.elements);
    noteAllocation(o.elements);
    return o;
}

PsObject PsObject::makeDict()
{
    PsObject o;
    o.type = PsObjectType::Dictionary;
    tPayloadBytes += psDictTableBytes(0);
    o.dictionary = std::shared_ptr<PsDictTable>(new PsDictTable, DictDeleter{});
    if (!tOpenRegistries.empty())
        tOpenRegistries.back()->add(o.dictionary);
    noteAllocation(o.dictionary);
    return o;
}

PsObject PsObject::makeOperator(const QByteArray &name)
{
    PsObject o;
    o.type = PsObjectType::Operator;
    std::construct_at(&o.text, name);
    return o;
}

QByteArray PsObject::toBytes() const
{
    switch (type) {
    case PsObjectType::Number: return formatNumberG6(number);
    case PsObjectType::Boolean: return boolValue ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case PsObjectType::String: return stringBytes();
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName:
    case PsObjectType::Operator: return text;
    default: return QByteArray();
    }
}

std::optional<QByteArray> PsObject::keyText() const
{
    switch (type) {
    case PsObjectType::Number: return numberKeyText(number);
    case PsObjectType::Boolean: return boolValue ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case PsObjectType::String: return stringBytes();
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName:
    case PsObjectType::Operator:
        tWorkUnits += psByteWork(text.size()); // the key is hashed and compared
        return text;
    default: return std::nullopt;
    }
}

QByteArray PsObject::stringBytes() const
{
    if (type != PsObjectType::String || !stringBuffer)
        return QByteArray();
    const QByteArrayView window = stringView();
    return stringBuffer->mid(window.data() - stringBuffer->constData(), window.size());
}

void PsObject::writeThrough(qsizetype index) const
{
    if (!root || !elements || index < 0 || index >= elements->size())
        return;
    const qsizetype target = index + rootOffset;
    if (target < 0 || target >= root->size())
        return;
    (*root)[target] = elements->at(index);
}

bool PsObject::isFilterChain() const
{
    return type == PsObjectType::File && dictionary && dictionary->contains(QByteArrayLiteral("_kette"));
}

PsObject PsObject::dictGet(const PsKey &key) const
{
    if (!isDict())
        return PsObject();
    return dictionary->value(key);
}

bool PsObject::dictHas(const PsKey &key) const
{
    return isDict() && dictionary->contains(key);
}

void PsObject::dictPut(const PsKey &key, const PsObject &value) const
{
    if (!isDict())
        return;
    // A key the table already has, in a table held only here, takes the value in place:
    // no entry moves and nothing is counted. An insert would build a copy of the value first.
    if (dictionary->isDetached() && dictionary->replaceExisting(key, value))
        return;
    const qsizetype before = dictionary->size();
    // A shared table is copied by the insert, which moves every entry.
    const bool moves = !dictionary->isDetached();
    dictionary->insert(key, value);
    if (dictionary->size() != before) {
        ++tDictGeneration;
        ++tNewKeys[psNewKeyBucket(key)];
        tPayloadBytes += psDictTableBytes(dictionary->size()) - psDictTableBytes(before);
    } else if (moves) {
        ++tDictGeneration;
    }
}

void PsObject::dictRemove(const PsKey &key) const
{
    if (!isDict())
        return;
    const qsizetype before = dictionary->size();
    if (dictionary->remove(key)) {
        ++tDictGeneration;
        tPayloadBytes += psDictTableBytes(dictionary->size()) - psDictTableBytes(before);
    }
}

bool PsObject::isCidFont() const
{
    return isDict() && dictionary->contains(QByteArrayLiteral("CIDFontType"));
}

bool PsObject::isCompositeFont() const
{
    if (!isDict())
        return false;
    const PsObject fontType = dictionary->value(QByteArrayLiteral("FontType"));
    return fontType.isNumber() && psToInt64(fontType.number) == 0 && std::isfinite(fontType.number);
}

PsElementList makeMatrixArray(const PdfMatrix &m)
{
    return PsElementList{PsObject::makeNumber(m.a), PsObject::makeNumber(m.b), PsObject::makeNumber(m.c),
                         PsObject::makeNumber(m.d), PsObject::makeNumber(m.e), PsObject::makeNumber(m.f)};
}

} // namespace teskpdf
