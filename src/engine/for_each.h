// Preprocessor iteration over lists of parenthesised items, used to expand the rows of the record
// and method tables into struct members, C parameter lists, argument metadata and calls.
//
// VEKDB_FOR_EACH(m, (a, b), (c, d))      -> m(a, b) m(c, d)
// VEKDB_FOR_EACH_LIST(m, (a, b), (c, d)) -> m(a, b), m(c, d)
// Both expand to nothing for an empty list. They handle up to 64 items.
#pragma once

#define VEKDB_PARENS ()
#define VEKDB_EXPAND(...) VEKDB_EXPAND2(VEKDB_EXPAND2(VEKDB_EXPAND2(VEKDB_EXPAND2(__VA_ARGS__))))
#define VEKDB_EXPAND2(...) VEKDB_EXPAND1(VEKDB_EXPAND1(VEKDB_EXPAND1(VEKDB_EXPAND1(__VA_ARGS__))))
#define VEKDB_EXPAND1(...) VEKDB_EXPAND0(VEKDB_EXPAND0(VEKDB_EXPAND0(VEKDB_EXPAND0(__VA_ARGS__))))
#define VEKDB_EXPAND0(...) __VA_ARGS__

#define VEKDB_FOR_EACH(macro, ...) __VA_OPT__(VEKDB_EXPAND(VEKDB_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define VEKDB_FOR_EACH_STEP(macro, item, ...) \
  macro item __VA_OPT__(VEKDB_FOR_EACH_AGAIN VEKDB_PARENS(macro, __VA_ARGS__))
#define VEKDB_FOR_EACH_AGAIN() VEKDB_FOR_EACH_STEP

#define VEKDB_FOR_EACH_LIST(macro, ...) \
  __VA_OPT__(VEKDB_EXPAND(VEKDB_FOR_EACH_LIST_STEP(macro, __VA_ARGS__)))
#define VEKDB_FOR_EACH_LIST_STEP(macro, item, ...) \
  macro item __VA_OPT__(, VEKDB_FOR_EACH_LIST_AGAIN VEKDB_PARENS(macro, __VA_ARGS__))
#define VEKDB_FOR_EACH_LIST_AGAIN() VEKDB_FOR_EACH_LIST_STEP

// The first of the extra arguments, or `fallback` when there are none:
// VEKDB_FIRST_OR(X) -> X, VEKDB_FIRST_OR(X, Y) -> Y.
#define VEKDB_FIRST_OR(fallback, ...) VEKDB_FIRST_OR_I(__VA_ARGS__ __VA_OPT__(, ) fallback, )
#define VEKDB_FIRST_OR_I(first, ...) first
