#pragma once

namespace zidazavavide {

// One visitor out of several lambdas, for std::visit over a variant.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out for compilers that do not deduce an aggregate's arguments.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace zidazavavide
