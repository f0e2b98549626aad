// A nesting counter raised for one scope and lowered again on every way out of it, normal
// return or exception; the recursive readers bound their depth with it.
#pragma once

namespace teskpdf {

class DepthScope {
public:
    explicit DepthScope(int &depth) : m_depth(depth) { ++m_depth; }
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope &) = delete;
    DepthScope &operator=(const DepthScope &) = delete;

private:
    int &m_depth;
};

} // namespace teskpdf
