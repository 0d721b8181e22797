// The native part of the Python package: Beatmap over one handle of the C
// interface, Replay over a replay record, and the frozen result records.
// The C calls run without the GIL; the rating calls may share a handle, and
// the others take it alone (a per-map shared mutex, as quorl_c.h allows).
//
// The module converts types and turns result codes into exceptions; the C
// interface alone decides which values are in range, so every surface
// gives the same verdict for the same play. What runs under the GIL is
// kept small, so that threads scale: texts and facts are read from the
// handle when asked for, and a result is one copy of the C record.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gil_handoff.h"
#include "quorl_c.h"

namespace py = pybind11;

// Argument types that only carry the Python object: the conversion is the
// module's own, and the names are what help() shows in the signatures.
namespace quorl_py {
#define QUORL_ARG_TYPE(type)                  \
  struct type {                               \
    py::handle h;                             \
    operator py::handle() const { return h; } \
  };
QUORL_ARG_TYPE(ModsArg)
QUORL_ARG_TYPE(ModsListArg)
QUORL_ARG_TYPE(RealArg)
QUORL_ARG_TYPE(NumberArg)
QUORL_ARG_TYPE(AccListArg)
QUORL_ARG_TYPE(IntArg)
QUORL_ARG_TYPE(ModeArg)
QUORL_ARG_TYPE(PathArg)
QUORL_ARG_TYPE(BufferArg)
#undef QUORL_ARG_TYPE
}  // namespace quorl_py

namespace pybind11::detail {
#define QUORL_ARG_CASTER(type, text)                                           \
  template <>                                                                  \
  struct type_caster<quorl_py::type> {                                         \
    PYBIND11_TYPE_CASTER(quorl_py::type, const_name(text));                    \
    bool load(handle src, bool) {                                              \
      value.h = src;                                                           \
      return true;                                                             \
    }                                                                          \
    static handle cast(const quorl_py::type& v, return_value_policy, handle) { \
      return v.h.inc_ref();                                                    \
    }                                                                          \
  };
QUORL_ARG_CASTER(ModsArg, "str | int | Mods | None")
QUORL_ARG_CASTER(ModsListArg, "Sequence[str | int | Mods]")
QUORL_ARG_CASTER(RealArg, "float | None")
QUORL_ARG_CASTER(NumberArg, "float")
QUORL_ARG_CASTER(AccListArg, "Sequence[float]")
QUORL_ARG_CASTER(IntArg, "int | None")
QUORL_ARG_CASTER(ModeArg, "int | str | None")
QUORL_ARG_CASTER(PathArg, "str | bytes | os.PathLike")
QUORL_ARG_CASTER(BufferArg, "bytes | bytearray | memoryview")
#undef QUORL_ARG_CASTER
}  // namespace pybind11::detail

using namespace quorl_py;

namespace {

// ------------------------------------------------------------------------
// Errors
// ------------------------------------------------------------------------

// The exception classes live in the module's namespace, defined in Python
// so that they carry their attributes as plain instance fields and pickle
// with them (a process pool sends them back to its caller).
PyObject* g_error = nullptr;
PyObject* g_parse_error = nullptr;
PyObject* g_calculation_error = nullptr;
PyObject* g_argument_error = nullptr;
PyObject* g_unreachable_error = nullptr;
PyObject* g_replay_error = nullptr;

const char* const exception_source = R"PY(
import warnings as _warnings


class Error(Exception):
    """A failure reported by the calculator, with its result code.

    ``code`` is the negative result code and ``errstr`` its text (the
    names of quorl's JSON output); ``message`` is a deprecated alias of
    ``errstr``.
    """

    def __init__(self, code, errstr):
        super().__init__(errstr)
        self.code = code
        self.errstr = errstr

    @property
    def message(self):
        _warnings.warn("quorl.Error.message is deprecated, use errstr",
                       DeprecationWarning, stacklevel=2)
        return self.errstr

    def _arguments(self):
        return (self.code, self.errstr)

    def __reduce__(self):
        return (type(self), self._arguments(), dict(self.__dict__))


class ParseError(Error):
    """A map that could not be opened or read.

    Besides ``code`` and ``errstr`` (for an unreadable file the system's
    reason, e.g. "fopen: No such file or directory"), ``last_line`` and
    ``last_position`` are the last line the parser read and the position in
    it where it stopped, as str (UTF-8, invalid bytes replaced), and
    ``warnings`` the warnings it gave before it failed, as a list of str.
    ``reason`` says the same as ``errstr`` in plain words where the code's
    text is terse ("not an osu! beatmap (no line break in the first 64
    KiB)", "osu!mania maps are not supported").
    """

    def __init__(self, code, errstr, last_line="", last_position="",
                 warnings=(), reason=None):
        super().__init__(code, errstr)
        self.last_line = last_line
        self.last_position = last_position
        self.warnings = list(warnings)
        self.reason = errstr if reason is None else reason

    def _arguments(self):
        return (self.code, self.errstr, self.last_line, self.last_position,
                self.warnings, self.reason)

    def __str__(self):
        # The map's own text, cut: a file that is not a map can put
        # kilobytes of binary on one "line".
        text = self.errstr
        if self.last_line:
            line = self.last_line
            if len(line) > 80:
                line = line[:80] + "\u2026"
            text += " (last line: %s)" % (ascii(line) if not line.isprintable()
                                          else repr(line),)
        return text


class CalculationError(Error):
    """A map that was read but cannot be rated as asked, for example a map
    without timing points, a game mode that is not implemented, or score
    version 3 on a standard map (code E_NOT_IMPLEMENTED). ``reason`` is the
    calculation's own account, the messages of the map ("; " between
    them), such as "beatmap has no timing points"; ``errstr`` when there
    are none."""

    def __init__(self, code, errstr, reason=None):
        super().__init__(code, errstr)
        self.reason = errstr if reason is None else reason

    def _arguments(self):
        return (self.code, self.errstr, self.reason)


class ArgumentError(Error, ValueError):
    """An argument the calculator refused: a number out of range or not a
    number (E_INVALID_ARGUMENT), unknown mods (E_UNKNOWN_MODS), or more
    passed objects than the map has (E_OUT_OF_RANGE). Also a ValueError."""


class ReplayError(Error):
    """A replay (.osr) that could not be read: ``code`` (E_TRUNCATED,
    E_FORMAT, E_IO...), ``errstr`` naming the field and the byte, and
    ``offset``, the byte where the field that failed starts."""

    def __init__(self, code, errstr, offset=0):
        super().__init__(code, errstr)
        self.offset = offset

    def _arguments(self):
        return (self.code, self.errstr, self.offset)


class UnreachableError(CalculationError):
    """No play reaches the target pp (E_UNREACHABLE). ``best`` is the
    Performance of the best play searched, which still falls short."""

    def __init__(self, code, errstr, best=None, reason=None):
        super().__init__(code, errstr, reason)
        self.best = best

    def _arguments(self):
        return (self.code, self.errstr, self.best, self.reason)
)PY";

// Works from an explicit length, so a zero byte inside the data does not cut the text short.
// Invalid UTF-8 becomes U+FFFD instead of an exception, which lets text in another encoding still
// reach Python as a str.
py::str decode(const char* data, size_t length) {
  PyObject* s =
      PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(length), "replace");
  // With the "replace" handler bad bytes cannot fail, so a null result means another Python error,
  // such as lack of memory, that is already set and only has to be passed on.
  if (!s) throw py::error_already_set();
  // PyUnicode_DecodeUTF8 returns a new reference. Stealing it hands that one reference to the
  // py::str, while borrowing would leak a string per call.
  return py::reinterpret_steal<py::str>(s);
}

// Cuts the buffer at each newline and decodes the pieces one by one. "a\nb\n" gives ["a", "b"],
// "a\n\nb" gives ["a", "", "b"] and a length of zero gives an empty list without touching data.
// Splitting before decoding cannot break a character, because the byte 0x0A never occurs inside a
// multi-byte UTF-8 sequence.
py::list split_lines(const char* data, size_t length) {
  py::list lines;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n') continue;
    lines.append(decode(data + start, i - start));
    start = i + 1;
  }
  // A last line without a newline is kept. When the text ends in a newline, start equals length
  // here and no empty entry is added.
  if (start < length) lines.append(decode(data + start, length - start));
  return lines;
}

// Sets the Python error indicator to a ready-made instance, then throws error_already_set, which
// picks the indicator up and carries it through the C++ frames back to pybind11. The GIL must be
// held, so callers leave their unlocked scope first.
[[noreturn]] void raise_object(PyObject* type, const py::object& value) {
  PyErr_SetObject(type, value.ptr());
  throw py::error_already_set();
}

bool is_argument_code(int rc) {
  return rc == QUORL_E_NULL_ARGUMENT || rc == QUORL_E_INVALID_ARGUMENT ||
         rc == QUORL_E_UNKNOWN_MODS || rc == QUORL_E_OUT_OF_RANGE;
}

[[noreturn]] void raise_argument(int rc, const std::string& message) {
  raise_object(g_argument_error, py::reinterpret_borrow<py::object>(
                                     g_argument_error)(rc, py::str(message)));
}

// One argument of a call, for the message of a refused call.
struct named_value {
  const char* name;
  py::handle value;
};

// The exception of a failed rating call. An argument the C interface
// refused is named with the call's arguments, since the code alone does
// not say which one it was.
// The reason of a failed rating: the messages of the map's handle.
using reason_source = std::function<std::string()>;

[[noreturn]] void raise_code(int rc, const char* function,
                             const named_value* arguments, size_t count,
                             const reason_source& reason = {}) {
  if (rc == QUORL_E_OUT_OF_MEMORY) throw std::bad_alloc();
  if (is_argument_code(rc)) {
    std::string call = std::string(function) + "(";
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      const named_value& a = arguments[i];
      if (a.value.is_none()) continue;
      if (!first) call += ", ";
      first = false;
      call += a.name;
      call += "=";
      std::string shown = py::repr(a.value).cast<std::string>();
      if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
      call += shown;
    }
    call += ")";
    std::string message = quorl_result_message(rc);
    if (rc == QUORL_E_UNKNOWN_MODS) {
      message += " (known bits: 0x175f, see quorl.Mods)";
    }
    raise_argument(rc, message + ": " + call);
  }
  const char* errstr = quorl_result_message(rc);
  std::string why = reason ? reason() : std::string();
  raise_object(
      g_calculation_error,
      py::reinterpret_borrow<py::object>(g_calculation_error)(
          rc, errstr,
          why.empty() ? py::str(errstr) : decode(why.data(), why.size())));
}

[[noreturn]] void raise_code(int rc, const char* function,
                             std::initializer_list<named_value> arguments,
                             const reason_source& reason = {}) {
  raise_code(rc, function, arguments.begin(), arguments.size(), reason);
}

[[noreturn]] void raise_parse(int rc, quorl_parse_error* e) {
  if (!e) {
    if (rc == QUORL_E_OUT_OF_MEMORY) throw std::bad_alloc();
    if (is_argument_code(rc)) raise_argument(rc, quorl_result_message(rc));
    raise_object(g_parse_error,
                 py::reinterpret_borrow<py::object>(g_parse_error)(
                     rc, quorl_result_message(rc)));
  }
  std::unique_ptr<quorl_parse_error, void (*)(quorl_parse_error*)> owned(
      e, quorl_parse_error_free);
  size_t n_line = 0, n_pos = 0, n_warn = 0;
  const char* line = quorl_parse_error_last_line(e, &n_line);
  const char* pos = quorl_parse_error_last_position(e, &n_pos);
  const char* warn = quorl_parse_error_warnings(e, &n_warn);
  const char* message = quorl_parse_error_message(e);
  const char* reason = quorl_parse_error_reason(e);
  const int code = quorl_parse_error_code(e);
  if (is_argument_code(code)) raise_argument(code, message);
  py::object err = py::reinterpret_borrow<py::object>(g_parse_error)(
      code, decode(message, std::strlen(message)), decode(line, n_line),
      decode(pos, n_pos), split_lines(warn, n_warn),
      decode(reason, std::strlen(reason)));
  owned.reset();
  raise_object(g_parse_error, err);
}

// ------------------------------------------------------------------------
// Arguments: conversions of type only
// ------------------------------------------------------------------------

// bool is an int in Python, and numpy's bool_ has __index__; neither is a
// count, a number or a mods set.
bool is_bool(PyObject* o) {
  if (PyBool_Check(o)) return true;
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 ||
         std::strcmp(name, "numpy.bool") == 0;
}

void deprecated(const char* message) {
  if (PyErr_WarnEx(PyExc_DeprecationWarning, message, 1) < 0) {
    throw py::error_already_set();
  }
}

std::string type_name(const py::handle& value) {
  return Py_TYPE(value.ptr())->tp_name;
}

// An integer: int, or anything with __index__ (numpy's integers), as a
// long long; false when it does not fit one.
bool index_value(const py::handle& value, long long* out) {
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  *out = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (*out == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0;
}

bool is_integer(const py::handle& value) {
  return !is_bool(value.ptr()) && PyIndex_Check(value.ptr());
}

// An int argument as the C interface's int32_t; `none` when None. An int
// that does not fit 32 bits cannot be passed, and is refused as the C
// interface refuses a number out of its range.
int32_t int32_from(const char* name, const py::handle& value, int32_t none) {
  if (value.is_none()) return none;
  if (!is_integer(value)) {
    throw py::type_error(std::string(name) + " must be an int, not " +
                         type_name(value));
  }
  long long v = 0;
  if (!index_value(value, &v) || v < INT32_MIN || v > INT32_MAX) {
    raise_argument(QUORL_E_INVALID_ARGUMENT,
                   std::string(name) + " does not fit a 32-bit integer: " +
                       py::repr(value).cast<std::string>());
  }
  return static_cast<int32_t>(v);
}

// A float argument: None, or a real number (int, float, numpy's numbers);
// an int too large for a double becomes an infinity, for the C interface
// to judge.
std::optional<double> real_from(const char* name, const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  PyObject* o = value.ptr();
  // The usual types, read without making a float (float(int) is
  // PyLong_AsDouble too).
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  if (PyLong_CheckExact(o)) {
    const double v = PyLong_AsDouble(o);
    if (v != -1.0 || !PyErr_Occurred()) return v;
    PyErr_Clear();
  }
  PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
  const bool real = PyFloat_Check(o) || PyLong_Check(o) ||
                    (number && (number->nb_float || number->nb_index));
  if (is_bool(o) || !real || PyComplex_Check(o)) {
    throw py::type_error(std::string(name) + " must be a number, not " +
                         type_name(value));
  }
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    v = PyObject_RichCompareBool(o, py::int_(0).ptr(), Py_LT) == 1 ? -HUGE_VAL
                                                                   : HUGE_VAL;
  }
  return v;
}

std::string format_mods(uint32_t mods) {
  // The buffer size is passed along, and a failure of the formatter yields "?" instead of an
  // exception, so the getters and repr functions that call this keep working. An empty result
  // means no mods and is shown as "NM".
  char text[32];
  if (quorl_mods_format(mods, text, sizeof text) != QUORL_OK) return "?";
  return text[0] ? std::string(text) : std::string("NM");
}

// Mods as a text ("HDDT", "+hddt", "NM"), an int bitmask (quorl.Mods and
// numpy's integers are ints) or None (no mods). Which bits are known is
// the C interface's to say.
uint32_t mods_from(const py::handle& value) {
  if (value.is_none()) return 0;
  PyObject* o = value.ptr();
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &n);
    if (!text) throw py::error_already_set();
    if (std::memchr(text, '\0', static_cast<size_t>(n))) {
      raise_argument(QUORL_E_UNKNOWN_MODS,
                     "mods text contains a zero character");
    }
    uint32_t mods = 0;
    size_t offset = 0;
    int rc = quorl_mods_parse(text, &mods, &offset);
    if (rc == QUORL_E_UNKNOWN_MODS) {
      const size_t left = static_cast<size_t>(n) - offset;
      // Name the acronym whole, or the lone letter it starts with; the
      // offset is in bytes, so cut back to a whole UTF-8 sequence.
      size_t take = left < 2 ? left : 2;
      while (offset + take < static_cast<size_t>(n) &&
             (static_cast<unsigned char>(text[offset + take]) & 0xC0) == 0x80) {
        ++take;
      }
      std::string bad(text + offset, take);
      raise_argument(rc, "unknown mod '" + bad + "' in mods '" +
                             std::string(text, static_cast<size_t>(n)) +
                             "' (known: NF EZ TD HD HR DT HT NC FL SO, NM)");
    }
    if (rc != QUORL_OK) raise_argument(rc, quorl_result_message(rc));
    return mods;
  }
  if (is_integer(value)) {
    long long bits = 0;
    if (!index_value(value, &bits) || bits < 0 || bits > UINT32_MAX) {
      raise_argument(QUORL_E_UNKNOWN_MODS,
                     "unknown mods bits in " +
                         py::repr(value).cast<std::string>() +
                         " (known: 0x175f, see quorl.Mods)");
    }
    return static_cast<uint32_t>(bits);
  }
  throw py::type_error(
      "mods must be a str such as 'HDDT', an int bitmask or quorl.Mods, not " +
      type_name(value));
}

// A path (str, bytes, os.PathLike) as the file system's bytes.
py::bytes path_bytes(const py::handle& path) {
  PyObject* raw = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &raw)) throw py::error_already_set();
  py::bytes encoded = py::reinterpret_steal<py::bytes>(raw);
  if (std::string_view(encoded).find('\0') != std::string_view::npos) {
    throw py::value_error("path contains a zero byte");
  }
  return encoded;
}

// The bytes of a contiguous buffer, exported (a bytearray cannot be
// resized) while it is read without the GIL.
class buffer_view {
 public:
  explicit buffer_view(const py::handle& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
  }
  ~buffer_view() { PyBuffer_Release(&view_); }
  buffer_view(const buffer_view&) = delete;
  buffer_view& operator=(const buffer_view&) = delete;
  size_t length() const { return static_cast<size_t>(view_.len); }
  // Never null, even for an empty buffer.
  const void* bytes() const {
    static const char empty = 0;
    return view_.len ? view_.buf : &empty;
  }

 private:
  Py_buffer view_;
};

int32_t mode_from(const py::handle& value) {
  if (value.is_none()) return QUORL_MODE_FROM_MAP;
  if (PyUnicode_Check(value.ptr())) {
    std::string s = value.cast<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(c));
    if (s == "osu" || s == "standard" || s == "std") return QUORL_MODE_STANDARD;
    if (s == "taiko") return QUORL_MODE_TAIKO;
    raise_argument(QUORL_E_INVALID_ARGUMENT,
                   "unknown mode '" + value.cast<std::string>() +
                       "' (use 'standard', 'taiko', 0, 1 or None)");
  }
  if (!is_integer(value)) {
    throw py::type_error("mode must be an int, a str or None, not " +
                         type_name(value));
  }
  return int32_from("mode", value, QUORL_MODE_FROM_MAP);
}

// ------------------------------------------------------------------------
// Result records
// ------------------------------------------------------------------------

std::string float_repr(double v) {
  // Format 'r' is the shortest text that reads back as the same double, and the flag keeps a ".0"
  // on whole numbers. 98 becomes "98.0" and 0.1 stays "0.1", just as Python's repr shows them.
  char* s = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!s) throw py::error_already_set();
  std::string out(s);
  // PyOS_double_to_string allocates from Python's memory allocator, so the buffer goes back with
  // PyMem_Free and not with free or delete.
  PyMem_Free(s);
  return out;
}

// Pairs the C result with the mods it was computed for, which the module keeps beside it for the
// mods and mods_str attributes. It is a plain copy without a link to the Beatmap, so it stays
// valid after the map is freed.
struct Difficulty {
  quorl_difficulty d;
  uint32_t mods;
};

// The C record already contains the difficulty the points were computed from, which is why a
// Performance can hand out a Difficulty without another call to the library.
struct Performance {
  quorl_performance p;
  uint32_t mods;
};

// The mods are those whose clock rate the rate_ fields reflect. The bitmask is stored by
// Beatmap::info together with the C record.
struct MapInfo {
  quorl_map_info i;
  uint32_t mods;
};

// The invariant is pp.size() == mods.size() * acc.size(), with the cell of row i and column j at i
// * acc.size() + j. Readers index pp without a further check, so the three vectors must not be
// changed separately.
struct PPTable {
  std::vector<uint32_t> mods;
  std::vector<double> acc;
  std::vector<double> pp;  // row-major, one row per mods set
};

// The points as the C interface gives them; the arrays of times and values
// are made when first asked for.
struct Strains {
  std::string kind;
  uint32_t mods;
  std::vector<quorl_strain_point> points;
  py::object time_ms, strain;
};

// Field-wise equality and hashing of the records, floats by their bits: a
// record equals its copy (a NaN included) and nothing else.
template <typename T>
uint64_t field_bits(T v) {
  if constexpr (std::is_same_v<T, double>) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  } else {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  }
}

struct field_hasher {
  uint64_t h = 1469598103934665603ull;
  bool same = true;
  template <typename T>
  void operator()(T a, T b) {
    const uint64_t x = field_bits(a);
    if (x != field_bits(b)) same = false;
    h = (h ^ x) * 1099511628211ull;
  }
};

void visit_difficulty(field_hasher& f, const quorl_difficulty& a,
                      const quorl_difficulty& b) {
  f(a.stars, b.stars);
  f(a.aim_stars, b.aim_stars);
  f(a.speed_stars, b.speed_stars);
  f(a.nsingles, b.nsingles);
  f(a.nsingles_threshold, b.nsingles_threshold);
  f(a.max_combo, b.max_combo);
  f(a.nobjects, b.nobjects);
  f(a.ncircles, b.ncircles);
  f(a.nsliders, b.nsliders);
  f(a.nspinners, b.nspinners);
  f(a.ar, b.ar);
  f(a.od, b.od);
  f(a.cs, b.cs);
  f(a.hp, b.hp);
  f(a.speed_multiplier, b.speed_multiplier);
  f(a.hitwindow_300_ms, b.hitwindow_300_ms);
}

void visit(field_hasher& f, const Difficulty& a, const Difficulty& b) {
  f(a.mods, b.mods);
  visit_difficulty(f, a.d, b.d);
}

void visit(field_hasher& f, const Performance& a, const Performance& b) {
  f(a.mods, b.mods);
  f(a.p.pp, b.p.pp);
  f(a.p.aim_pp, b.p.aim_pp);
  f(a.p.speed_pp, b.p.speed_pp);
  f(a.p.acc_pp, b.p.acc_pp);
  f(a.p.accuracy, b.p.accuracy);
  f(a.p.n300, b.p.n300);
  f(a.p.n100, b.p.n100);
  f(a.p.n50, b.p.n50);
  f(a.p.nmiss, b.p.nmiss);
  f(a.p.combo, b.p.combo);
  f(a.p.max_combo, b.p.max_combo);
  f(a.p.score_version, b.p.score_version);
  visit_difficulty(f, a.p.difficulty, b.p.difficulty);
}

// __eq__, __hash__ and pickling of a frozen record: by value, and as the
// bytes of its C record (a pickle is read back by the same build).
template <typename R, typename Class>
void record_protocol(Class& cls) {
  cls.def(
         "__eq__",
         [](const R& a, const py::object& other) -> py::object {
           if (!py::isinstance<R>(other)) {
             return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           }
           field_hasher f;
           visit(f, a, other.cast<const R&>());
           return py::bool_(f.same);
         },
         py::is_operator())
      .def("__hash__",
           [](const R& a) {
             field_hasher f;
             visit(f, a, a);
             return static_cast<py::ssize_t>(f.h >> 1);
           })
      .def(py::pickle(
          [](const R& r) {
            return py::bytes(reinterpret_cast<const char*>(&r), sizeof r);
          },
          [](const py::bytes& state) {
            std::string_view raw = state;
            if (raw.size() != sizeof(R)) {
              throw py::value_error("not a pickle of this build's record");
            }
            R r;
            std::memcpy(&r, raw.data(), sizeof r);
            return r;
          }));
}

py::object int_or_none(int32_t v) {
  return v < 0 ? py::object(py::none()) : py::object(py::int_(v));
}

// A field of a C record as a Python value (a float widened to double).
template <auto member, typename Record>
py::object field_of(const Record& r) {
  return py::cast(r.*member);
}

template <typename Record>
struct named_field {
  const char* name;
  py::object (*read)(const Record&);
};

// The fields of a difficulty with the JSON output's names, for the
// attributes and to_dict() of Difficulty and Performance. The counters
// count the objects rated: the whole map, or its first N.
const named_field<quorl_difficulty> difficulty_field_table[] = {
    {"stars", field_of<&quorl_difficulty::stars>},
    {"aim_stars", field_of<&quorl_difficulty::aim_stars>},
    {"speed_stars", field_of<&quorl_difficulty::speed_stars>},
    {"nsingles", field_of<&quorl_difficulty::nsingles>},
    {"nsingles_threshold", field_of<&quorl_difficulty::nsingles_threshold>},
    {"num_objects", field_of<&quorl_difficulty::nobjects>},
    {"num_circles", field_of<&quorl_difficulty::ncircles>},
    {"num_sliders", field_of<&quorl_difficulty::nsliders>},
    {"num_spinners", field_of<&quorl_difficulty::nspinners>},
    {"ar", field_of<&quorl_difficulty::ar>},
    {"od", field_of<&quorl_difficulty::od>},
    {"cs", field_of<&quorl_difficulty::cs>},
    {"hp", field_of<&quorl_difficulty::hp>},
    {"speed_multiplier", field_of<&quorl_difficulty::speed_multiplier>},
    {"hitwindow_300_ms", field_of<&quorl_difficulty::hitwindow_300_ms>},
};

// The fields of a play.
const named_field<quorl_performance> play_field_table[] = {
    {"pp", field_of<&quorl_performance::pp>},
    {"aim_pp", field_of<&quorl_performance::aim_pp>},
    {"speed_pp", field_of<&quorl_performance::speed_pp>},
    {"acc_pp", field_of<&quorl_performance::acc_pp>},
    {"accuracy", field_of<&quorl_performance::accuracy>},
    {"n300", field_of<&quorl_performance::n300>},
    {"n100", field_of<&quorl_performance::n100>},
    {"n50", field_of<&quorl_performance::n50>},
    {"misses", field_of<&quorl_performance::nmiss>},
    {"combo", field_of<&quorl_performance::combo>},
    {"max_combo", field_of<&quorl_performance::max_combo>},
    {"score_version", field_of<&quorl_performance::score_version>},
};

void difficulty_fields(py::dict& out, const quorl_difficulty& d,
                       uint32_t mods) {
  out["mods"] = mods;
  out["mods_str"] = format_mods(mods);
  out["max_combo"] = d.max_combo;
  for (const auto& f : difficulty_field_table) out[f.name] = f.read(d);
}

// Feeds both to_dict and repr, so a key renamed in difficulty_fields must also be renamed in the
// key lists passed to record_repr.
py::dict difficulty_dict(const Difficulty& r) {
  py::dict out;
  difficulty_fields(out, r.d, r.mods);
  return out;
}

py::dict performance_dict(const Performance& r) {
  py::dict out;
  difficulty_fields(out, r.p.difficulty, r.mods);
  for (const auto& f : play_field_table) out[f.name] = f.read(r.p);
  return out;
}

// The map's facts with the JSON output's names, for the attributes of
// Beatmap and MapInfo and their to_dict().
struct map_fact {
  const char* name;
  py::object (*read)(const quorl_map_info&);
  const char* doc;
};

template <auto member>
py::object fact_of(const quorl_map_info& i) {
  return py::cast(i.*member);
}

const map_fact map_fact_table[] = {
    {"mode", fact_of<&quorl_map_info::mode>,
     "The game mode the map is played in (0 standard, 1 taiko)."},
    {"file_mode", fact_of<&quorl_map_info::file_mode>,
     "The map's own Mode line (0 when absent)."},
    {"format_version", fact_of<&quorl_map_info::format_version>,
     "The 'osu file format v' number."},
    {"num_objects", fact_of<&quorl_map_info::nobjects>, "Hit objects stored."},
    {"num_circles", fact_of<&quorl_map_info::ncircles>, ""},
    {"num_sliders", fact_of<&quorl_map_info::nsliders>, ""},
    {"num_spinners", fact_of<&quorl_map_info::nspinners>, ""},
    {"num_timing_points", fact_of<&quorl_map_info::ntiming_points>, ""},
    {"ar", fact_of<&quorl_map_info::ar>, "Base settings, before mods."},
    {"od", fact_of<&quorl_map_info::od>, ""},
    {"cs", fact_of<&quorl_map_info::cs>, ""},
    {"hp", fact_of<&quorl_map_info::hp>, ""},
    {"slider_multiplier", fact_of<&quorl_map_info::slider_multiplier>, ""},
    {"slider_tick_rate", fact_of<&quorl_map_info::slider_tick_rate>, ""},
    {"first_object_ms", fact_of<&quorl_map_info::first_object_ms>, ""},
    {"last_object_ms", fact_of<&quorl_map_info::last_object_ms>, ""},
    {"length_ms", fact_of<&quorl_map_info::length_ms>,
     "Last minus first object time, at rate 1."},
    {"bpm_min", fact_of<&quorl_map_info::bpm_min>, ""},
    {"bpm_max", fact_of<&quorl_map_info::bpm_max>, ""},
    {"bpm_main", fact_of<&quorl_map_info::bpm_main>,
     "The bpm that lasts longest, at rate 1."},
    {"max_combo",
     [](const quorl_map_info& i) { return int_or_none(i.max_combo); },
     "The map's maximum combo, or None when it has none to give."},
};

py::dict info_dict(const MapInfo& r) {
  const quorl_map_info& i = r.i;
  py::dict out;
  for (const map_fact& f : map_fact_table) out[f.name] = f.read(i);
  out["mods"] = r.mods;
  out["mods_str"] = format_mods(r.mods);
  out["rate"] = i.rate;
  out["rate_length_ms"] = i.rate_length_ms;
  out["rate_bpm_min"] = i.rate_bpm_min;
  out["rate_bpm_max"] = i.rate_bpm_max;
  out["rate_bpm_main"] = i.rate_bpm_main;
  return out;
}

// "Name(key=value, ...)" over the keys given, in their order.
std::string record_repr(const char* name, const py::dict& fields,
                        std::initializer_list<const char*> keys) {
  // Picks the listed keys out of a complete dict, so the repr shows the same values as to_dict.
  // Each key has to exist in fields, since a missing one raises KeyError as soon as it is read.
  std::string out = std::string(name) + "(";
  bool first = true;
  for (const char* key : keys) {
    if (!first) out += ", ";
    first = false;
    py::object v = fields[key];
    out += key;
    out += "=";
    // Floats go through float_repr and everything else through Python's repr, which puts quotes
    // around texts. A Difficulty therefore prints in the style of Difficulty(stars=5.0,
    // mods_str='HD').
    if (PyFloat_Check(v.ptr())) {
      out += float_repr(v.cast<double>());
    } else {
      out += py::repr(v).cast<std::string>();
    }
  }
  return out + ")";
}

bool numpy_available() {
  // Looked up once: numpy is optional, and an import per call is slow.
  static int state = -1;
  if (state < 0) {
    try {
      py::module_::import("numpy");
      state = 1;
    } catch (py::error_already_set&) {
      state = 0;
    }
  }
  return state == 1;
}

// A float64 array of n values (a list without numpy).
template <typename Get>
py::object float_array(size_t n, Get get) {
  if (numpy_available()) {
    py::array_t<double> a(static_cast<py::ssize_t>(n));
    double* out = a.mutable_data();
    for (size_t i = 0; i < n; ++i) out[i] = get(i);
    return a;
  }
  py::list out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = py::float_(get(i));
  }
  return out;
}

// ------------------------------------------------------------------------
// Beatmap
// ------------------------------------------------------------------------

// The settings and the play of a call, as Python gave them (for the
// message of a refused call) and converted for the C interface.
struct SettingArgs {
  py::handle mods, ar, od, cs, singletap_bpm, passed_objects;
};

struct PlayArgs {
  py::handle acc, n300, n100, n50, misses, combo, scorev;
};

quorl_settings settings_from(const SettingArgs& a) {
  quorl_settings s;
  quorl_settings_init(&s);
  s.mods = mods_from(a.mods);
  if (auto v = real_from("ar", a.ar)) {
    s.overrides |= QUORL_OVERRIDE_AR;
    s.ar = static_cast<float>(*v);
  }
  if (auto v = real_from("od", a.od)) {
    s.overrides |= QUORL_OVERRIDE_OD;
    s.od = static_cast<float>(*v);
  }
  if (auto v = real_from("cs", a.cs)) {
    s.overrides |= QUORL_OVERRIDE_CS;
    s.cs = static_cast<float>(*v);
  }
  if (auto v = real_from("singletap_bpm", a.singletap_bpm)) {
    s.overrides |= QUORL_OVERRIDE_SINGLETAP;
    s.singletap_bpm = *v;
  }
  s.passed_objects = int32_from("passed_objects", a.passed_objects, 0);
  return s;
}

quorl_play play_from(const PlayArgs& a) {
  quorl_play p;
  quorl_play_init(&p);
  auto acc = real_from("acc", a.acc);
  if (acc && !(a.n300.is_none() && a.n100.is_none() && a.n50.is_none())) {
    throw py::type_error("give either acc or the hit counts n300, n100, n50");
  }
  if (acc) {
    p.use_accuracy = 1;
    p.accuracy_percent = *acc;
  }
  p.n300 = int32_from("n300", a.n300, QUORL_COUNT_DERIVED);
  p.n100 = int32_from("n100", a.n100, 0);
  p.n50 = int32_from("n50", a.n50, 0);
  p.nmiss = int32_from("misses", a.misses, 0);
  p.combo = int32_from("combo", a.combo, QUORL_COMBO_FULL);
  p.score_version = int32_from("scorev", a.scorev, 1);
  return p;
}

// Dict keys in the order of the text indices 0 to 5. They are matched by position only, so a
// reordering here would file texts under the wrong names.
const char* const text_names[] = {"title",          "title_unicode", "artist",
                                  "artist_unicode", "creator",       "version"};

// Maps dropped under the GIL wait here for the next call of the same
// thread that runs without it: freeing a map of ordinary size takes about
// as long as the rest of a call's GIL-held work, and releasing the GIL only
// to free it would cost another hand-off between threads. The memory goes
// back to the arena of the thread that took it, as a free in place would.
// A large map is freed at once without the GIL, and the list is short, so
// it holds little memory; a thread's list is emptied when the thread ends.
class free_list {
 public:
  static constexpr size_t capacity = 16;
  static constexpr int32_t small_map = 4096;  // objects

  ~free_list() { drain(); }

  bool push(quorl_map* map) {
    if (count_ == capacity) return false;
    maps_[count_++] = map;
    return true;
  }

  void drain() {
    for (size_t i = 0; i < count_; ++i) quorl_map_free(maps_[i]);
    count_ = 0;
  }

 private:
  quorl_map* maps_[capacity];
  size_t count_ = 0;
};

thread_local free_list t_free_list;

// A section without the GIL, which first frees the maps that wait. The
// GIL is taken back by quorl_py_restore_thread, which waits awake for a
// held GIL for a short while rather than asleep.
struct without_gil {
  PyThreadState* state;
  // Before the call's own work. (Freeing after it, so that a map opened
  // now is made while the dropped one still holds its memory, is faster
  // on the main thread's heap but 18% slower in a worker thread's, where
  // a thread pool rates.)
  without_gil() : state(quorl_py_save_thread()) { t_free_list.drain(); }
  // CPython ends a thread that waits for the GIL while the interpreter
  // shuts down by unwinding its stack, which would end the process here;
  // such a thread stops for good instead, and the process ends without it.
  ~without_gil() {
    try {
      quorl_py_restore_thread(state);
    } catch (abi::__forced_unwind&) {
      for (;;) pause();
    }
  }
  without_gil(const without_gil&) = delete;
  without_gil& operator=(const without_gil&) = delete;
};

class Beatmap {
 public:
  Beatmap(quorl_map* map, const quorl_map_info& facts)
      : map_(map), facts_(facts) {}
  ~Beatmap() {
    if (facts_.nobjects <= free_list::small_map && t_free_list.push(map_)) {
      return;
    }
    without_gil unlocked;
    quorl_map_free(map_);
  }
  Beatmap(const Beatmap&) = delete;
  Beatmap& operator=(const Beatmap&) = delete;

  static std::unique_ptr<Beatmap> from_path(PathArg path, ModeArg mode) {
    int32_t m = mode_from(mode);
    const py::bytes encoded = path_bytes(path);
    const char* name = PyBytes_AS_STRING(encoded.ptr());
    quorl_map* map = nullptr;
    quorl_parse_error* error = nullptr;
    quorl_map_info facts{};
    int rc;
    {
      without_gil unlocked;
      rc = quorl_map_open_file(name, m, &map, &error);
      if (rc >= 0) quorl_map_get_info(map, 0, &facts);
    }
    if (rc < 0) raise_parse(rc, error);
    return std::make_unique<Beatmap>(map, facts);
  }

  static std::unique_ptr<Beatmap> from_bytes(BufferArg data, ModeArg mode) {
    int32_t m = mode_from(mode);
    const buffer_view view(data);
    const size_t length = view.length();
    const void* bytes = view.bytes();
    quorl_map* map = nullptr;
    quorl_parse_error* error = nullptr;
    quorl_map_info facts{};
    int rc;
    {
      without_gil unlocked;
      rc = quorl_map_open_buffer(bytes, length, m, &map, &error);
      if (rc >= 0) quorl_map_get_info(map, 0, &facts);
    }
    if (rc < 0) raise_parse(rc, error);
    return std::make_unique<Beatmap>(map, facts);
  }

  // Texts are the handle's, read when asked for.
  py::object text(int which) const {
    const char* t = quorl_map_text(map_, static_cast<quorl_text>(which));
    if (!t) return py::none();
    return decode(t, std::strlen(t));
  }
  py::object text_bytes(int which) const {
    const char* t = quorl_map_text(map_, static_cast<quorl_text>(which));
    if (!t) return py::none();
    return py::bytes(t);
  }

  // The facts at rate 1, read at open without the GIL.
  const quorl_map_info& facts() const { return facts_; }

  MapInfo info(ModsArg mods) {
    MapInfo r{};
    r.mods = mods_from(mods);
    int rc;
    {
      auto lock = shared();
      rc = quorl_map_get_info(map_, r.mods, &r.i);
    }
    if (rc < 0) raise_code(rc, "info", {{"mods", mods}});
    return r;
  }

  Difficulty difficulty(const quorl_settings& s, int* rc) {
    Difficulty r{};
    r.mods = s.mods;
    without_gil unlocked;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    *rc = quorl_map_difficulty(map_, &s, &r.d);
    return r;
  }

  enum class rating { play, if_fc, accuracy_for_pp, misses_for_pp };

  Performance performance(const quorl_settings& s, const quorl_play& p,
                          rating what, double target, int* rc) {
    Performance r{};
    r.mods = s.mods;
    const bool one_play = what == rating::play || what == rating::if_fc;
    // A play under the setting rated last takes the difficulty from the
    // handle's cache, a fraction of a microsecond: releasing the GIL for it
    // would cost more, and two hand-offs between busy threads. The map is
    // only taken when free, so a long call on it never holds the GIL.
    if (one_play && rated_last(s)) {
      std::shared_lock<std::shared_mutex> lock(mutex_, std::try_to_lock);
      if (lock.owns_lock()) {
        *rc = rate(what, s, p, target, &r.p);
        return r;
      }
    }
    without_gil unlocked;
    if (one_play) {
      // Rating calls may share the handle.
      std::shared_lock<std::shared_mutex> lock(mutex_);
      *rc = rate(what, s, p, target, &r.p);
    } else {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      *rc = rate(what, s, p, target, &r.p);
    }
    if (*rc >= 0 && one_play) {
      std::lock_guard<std::mutex> lock(last_mutex_);
      last_rated_ = s;
    }
    return r;
  }

  int rate(rating what, const quorl_settings& s, const quorl_play& p,
           double target, quorl_performance* out) {
    switch (what) {
      case rating::play:
        return quorl_map_performance(map_, &s, &p, out);
      case rating::if_fc:
        return quorl_map_performance_if_fc(map_, &s, &p, out);
      case rating::accuracy_for_pp:
        return quorl_map_accuracy_for_pp(map_, &s, &p, target, out);
      case rating::misses_for_pp:
        return quorl_map_misses_for_pp(map_, &s, &p, target, out);
    }
    return QUORL_E_INVALID_ARGUMENT;
  }

  bool rated_last(const quorl_settings& a) {
    std::lock_guard<std::mutex> lock(last_mutex_);
    const quorl_settings& b = last_rated_;
    return a.mods == b.mods && a.overrides == b.overrides &&
           field_bits(a.ar) == field_bits(b.ar) &&
           field_bits(a.od) == field_bits(b.od) &&
           field_bits(a.cs) == field_bits(b.cs) &&
           field_bits(a.singletap_bpm) == field_bits(b.singletap_bpm) &&
           a.passed_objects == b.passed_objects;
  }

  // The handle for a call made with the GIL held: taken at once when it is
  // free, else waited for without the GIL, so that a long call of another
  // thread on this map never holds up every thread.
  std::shared_lock<std::shared_mutex> shared() {
    std::shared_lock<std::shared_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      without_gil released;
      lock.lock();
    }
    return lock;
  }
  std::unique_lock<std::shared_mutex> exclusive() {
    std::unique_lock<std::shared_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      without_gil released;
      lock.lock();
    }
    return lock;
  }

  // Returns the C code; the table is filled on success.
  int pp_table(const quorl_settings& s, const quorl_play& p, PPTable* t) {
    const size_t nmods = t->mods.size(), nacc = t->acc.size();
    without_gil unlocked;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // A table too large to allocate is judged by the C interface first,
    // each side on its own (an empty side computes nothing).
    constexpr size_t large = size_t{1} << 24;
    if (nmods && nacc && nmods > large / nacc) {
      int rc = quorl_map_pp_table(map_, &s, &p, t->mods.data(), nmods, nullptr,
                                  0, nullptr);
      if (rc >= 0) {
        rc = quorl_map_pp_table(map_, &s, &p, nullptr, 0, t->acc.data(), nacc,
                                nullptr);
      }
      if (rc < 0) return rc;
    }
    t->pp.assign(nmods * nacc, 0.0);
    return quorl_map_pp_table(map_, &s, &p, t->mods.data(), nmods,
                              t->acc.data(), nacc,
                              t->pp.empty() ? nullptr : t->pp.data());
  }

  int pp_curve(const quorl_settings& s, const quorl_play& p, double from,
               double to, size_t n, std::vector<double>* acc,
               std::vector<double>* pp) {
    without_gil unlocked;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // A count too large to allocate for; the C interface takes far fewer.
    if (n > (size_t{1} << 24)) return QUORL_E_INVALID_ARGUMENT;
    acc->assign(n, 0.0);
    pp->assign(n, 0.0);
    return quorl_map_pp_curve(map_, &s, &p, from, to, n,
                              n ? acc->data() : nullptr,
                              n ? pp->data() : nullptr);
  }

  int strains(const quorl_settings& s, quorl_strain_kind kind, Strains* out) {
    without_gil unlocked;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    const quorl_strain_point* p = nullptr;
    size_t n = 0;
    int rc = quorl_map_strains(map_, &s, kind, &p, &n);
    if (rc >= 0 && n) out->points.assign(p, p + n);
    return rc;
  }

  py::list warnings() {
    std::string text;
    {
      auto lock = exclusive();
      size_t n = 0;
      const char* w = quorl_map_warnings(map_, &n);
      if (w) text.assign(w, n);
    }
    return split_lines(text.data(), text.size());
  }

  // The handle's messages as one line, "; " between them.
  std::string reason() {
    std::string out;
    auto lock = exclusive();
    size_t n = 0;
    const char* w = quorl_map_warnings(map_, &n);
    const char* end = w ? w + n : w;
    for (const char* line = w; line && line < end;) {
      const char* nl = static_cast<const char*>(
          std::memchr(line, '\n', static_cast<size_t>(end - line)));
      const char* stop = nl ? nl : end;
      if (stop > line) {
        if (!out.empty()) out += "; ";
        out.append(line, stop);
      }
      line = stop + 1;
    }
    return out;
  }

  // Each distinct message once, with how often it came.
  py::list message_counts() {
    std::vector<std::pair<std::string, uint64_t>> kept;
    {
      auto lock = exclusive();
      const size_t n = quorl_map_message_count(map_);
      kept.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        size_t length = 0;
        uint64_t repeats = 0;
        const char* m = quorl_map_message(map_, i, &length, &repeats);
        if (!m) break;
        while (length && m[length - 1] == '\n') --length;
        kept.emplace_back(std::string(m, length), repeats);
      }
    }
    py::list out;
    for (const auto& [text, repeats] : kept) {
      out.append(py::make_tuple(decode(text.data(), text.size()), repeats));
    }
    return out;
  }

  void clear_warnings() {
    auto lock = exclusive();
    quorl_map_clear_warnings(map_);
  }

 private:
  quorl_map* map_;
  // Shared by the calls the C interface lets share a handle (difficulty,
  // plays, tables, facts), exclusive for the others (strains, messages,
  // what-if searches).
  std::shared_mutex mutex_;
  quorl_map_info facts_;
  // The setting of the last play rated; none before the first (no mods
  // set has these bits).
  std::mutex last_mutex_;
  quorl_settings last_rated_{~0u, 0, 0, 0, 0, 0, 0};
};

py::dict beatmap_dict(Beatmap& b) {
  py::dict out;
  for (int t = 0; t < 6; ++t) out[text_names[t]] = b.text(t);
  for (const map_fact& f : map_fact_table) out[f.name] = f.read(b.facts());
  return out;
}

// ------------------------------------------------------------------------
// Replay
// ------------------------------------------------------------------------

[[noreturn]] void raise_replay(int rc, const quorl_replay_error& e) {
  if (rc == QUORL_E_OUT_OF_MEMORY) throw std::bad_alloc();
  const char* message = e.message[0] ? e.message : quorl_result_message(rc);
  if (is_argument_code(rc)) raise_argument(rc, message);
  raise_object(
      g_replay_error,
      py::reinterpret_borrow<py::object>(g_replay_error)(
          rc, decode(message, std::strlen(message)), py::int_(e.offset)));
}

// A replay's header: its numbers and texts are read once, at open.
class Replay {
 public:
  Replay(quorl_replay* replay) : replay_(replay) {
    quorl_replay_get_info(replay, &info_);
  }
  ~Replay() { quorl_replay_free(replay_); }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  static std::unique_ptr<Replay> from_path(PathArg path) {
    const py::bytes encoded = path_bytes(path);
    const char* name = PyBytes_AS_STRING(encoded.ptr());
    quorl_replay* replay = nullptr;
    quorl_replay_error error{};
    int rc;
    {
      without_gil unlocked;
      rc = quorl_replay_read_file(name, &replay, &error);
    }
    if (rc < 0) raise_replay(rc, error);
    return std::make_unique<Replay>(replay);
  }

  static std::unique_ptr<Replay> from_bytes(BufferArg data) {
    const buffer_view view(data);
    const size_t length = view.length();
    quorl_replay* replay = nullptr;
    quorl_replay_error error{};
    // Only the header is read: no reason to let go of the GIL.
    int rc = quorl_replay_read_buffer(view.bytes(), length, &replay, &error);
    if (rc < 0) raise_replay(rc, error);
    return std::make_unique<Replay>(replay);
  }

  const quorl_replay_info& info() const { return info_; }

  py::object text(quorl_replay_text which) const {
    size_t n = 0;
    const char* t = quorl_replay_get_text(replay_, which, &n);
    if (!t) return py::none();
    return decode(t, n);
  }
  py::object text_bytes(quorl_replay_text which) const {
    size_t n = 0;
    const char* t = quorl_replay_get_text(replay_, which, &n);
    if (!t) return py::none();
    return py::bytes(t, n);
  }

  static std::string mods_names(uint32_t mods) {
    char text[128];
    if (quorl_replay_mods_names(mods, text, sizeof text) < 0) return "?";
    return text[0] ? text : "NM";
  }

  // The play the rating takes, and the C interface's verdict on it.
  int play(quorl_settings* s, quorl_play* p) const {
    quorl_settings_init(s);
    quorl_play_init(p);
    return quorl_replay_play(replay_, s, p);
  }

 private:
  quorl_replay* replay_;
  quorl_replay_info info_{};
};

// A replay the C interface refuses to rate, with what it holds.
[[noreturn]] void raise_replay_play(int rc, const Replay& r) {
  if (rc == QUORL_E_UNKNOWN_MODS) {
    raise_argument(rc, "the replay has mods quorl cannot rate: " +
                           Replay::mods_names(r.info().unrated_mods) +
                           " (allow_unrated=True rates it without them)");
  }
  if (rc == QUORL_E_NOT_IMPLEMENTED) {
    static const char* const modes[] = {"standard", "taiko", "catch", "mania"};
    const int32_t m = r.info().mode;
    raise_object(g_calculation_error,
                 py::reinterpret_borrow<py::object>(g_calculation_error)(
                     rc, std::string(quorl_result_message(rc)) + ": a " +
                             (m >= 0 && m < 4 ? modes[m] : "?") +
                             " replay (quorl rates standard and taiko)"));
  }
  raise_code(rc, "play", {});
}

// The play of a replay as performance()'s keywords.
py::dict play_keywords_of(const quorl_settings& s, const quorl_play& p) {
  py::dict out;
  out["mods"] = s.mods;
  out["n300"] = p.n300;
  out["n100"] = p.n100;
  out["n50"] = p.n50;
  out["misses"] = p.nmiss;
  out["combo"] = p.combo;
  out["scorev"] = p.score_version;
  return out;
}

// The keyword arguments of the settings, shared by every rating method.
#define QUORL_SETTING_ARGS                                           \
  py::arg("ar") = py::none(), py::arg("od") = py::none(),            \
  py::arg("cs") = py::none(), py::arg("singletap_bpm") = py::none(), \
  py::arg("passed_objects") = py::none()

// The arguments of a refused call, for its message.
#define QUORL_NAMED(x) \
  named_value {        \
#x, x              \
  }
#define QUORL_SETTING_NAMES                                             \
  QUORL_NAMED(mods), QUORL_NAMED(ar), QUORL_NAMED(od), QUORL_NAMED(cs), \
      QUORL_NAMED(singletap_bpm), QUORL_NAMED(passed_objects)
#define QUORL_PLAY_NAMES                                                    \
  QUORL_NAMED(acc), QUORL_NAMED(n300), QUORL_NAMED(n100), QUORL_NAMED(n50), \
      QUORL_NAMED(misses), QUORL_NAMED(combo), QUORL_NAMED(scorev)

// The keywords of performance() and pp_if_fc(), read straight from the
// call's keywords: the hot calls pass two or three of thirteen, and
// matching only those keeps the cost of a call near the C call's (a
// py::arg list looks up every name it declares). The table also writes the
// signature that help() shows.
struct keyword {
  const char* name;
  const char* type;
  const char* fallback;
};
constexpr keyword play_keywords[] = {
    {"acc", "float | None", "None"},
    {"n300", "int | None", "None"},
    {"n100", "int | None", "None"},
    {"n50", "int | None", "None"},
    {"misses", "int", "0"},
    {"combo", "int | None", "None"},
    {"scorev", "int", "1"},
    {"mods", "str | int | Mods | None", "None"},
    {"ar", "float | None", "None"},
    {"od", "float | None", "None"},
    {"cs", "float | None", "None"},
    {"singletap_bpm", "float | None", "None"},
    {"passed_objects", "int | None", "None"},
};
constexpr size_t n_play_keywords = std::size(play_keywords);

// The keywords' names as interned str, made at import: a call's keyword
// names are interned too, so they are found by identity first.
PyObject* play_keyword_names[n_play_keywords];

// The values given, in the table's order; None where not given (the C
// interface's defaults then apply: no misses, score version 1).
struct play_call {
  named_value values[n_play_keywords];

  play_call(const char* function, const py::kwargs& kw) {
    clear();
    for (auto item : kw) set(function, item.first.ptr(), item.second.ptr());
  }
  // From a vectorcall: the values of the keywords named in kwnames.
  play_call(const char* function, PyObject* const* kwvalues,
            PyObject* kwnames) {
    clear();
    const Py_ssize_t n = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < n; ++k) {
      set(function, PyTuple_GET_ITEM(kwnames, k), kwvalues[k]);
    }
  }

  void clear() {
    for (size_t i = 0; i < n_play_keywords; ++i) {
      values[i] = {play_keywords[i].name, Py_None};
    }
  }
  void set(const char* function, PyObject* name, PyObject* value) {
    size_t i = 0;
    while (i < n_play_keywords && name != play_keyword_names[i]) ++i;
    if (i == n_play_keywords) {
      const char* key = PyUnicode_AsUTF8(name);
      if (!key) throw py::error_already_set();
      i = 0;
      while (i < n_play_keywords && std::strcmp(key, play_keywords[i].name)) {
        ++i;
      }
      if (i == n_play_keywords) {
        throw py::type_error(std::string(function) +
                             "() got an unexpected keyword argument '" + key +
                             "'");
      }
    }
    values[i].value = value;
  }
  py::handle operator[](size_t i) const { return values[i].value; }
  quorl_settings settings() const {
    const play_call& c = *this;
    return settings_from({c[7], c[8], c[9], c[10], c[11], c[12]});
  }
  quorl_play play() const {
    const play_call& c = *this;
    return play_from({c[0], c[1], c[2], c[3], c[4], c[5], c[6]});
  }
};

std::string play_signature(const char* function) {
  std::string out = std::string(function) + "(self, *";
  for (const keyword& k : play_keywords) {
    out += std::string(", ") + k.name + ": " + k.type + " = " + k.fallback;
  }
  return out + ") -> Performance\n\n";
}

// A play of performance() or pp_if_fc().
Performance rate_play(Beatmap& b, const char* name, Beatmap::rating what,
                      const play_call& c) {
  const quorl_settings s = c.settings();
  const quorl_play p = c.play();
  int rc;
  Performance r = b.performance(s, p, what, 0, &rc);
  if (rc < 0) {
    raise_code(rc, name, c.values, n_play_keywords, [&] { return b.reason(); });
  }
  return r;
}

// ------------------------------------------------------------------------
// The calls of a loop over maps
// ------------------------------------------------------------------------

// Beatmap.from_bytes(), performance() and pp_if_fc() are what a loop over
// maps calls, once each per map, and all of a call but its C part holds
// the GIL. They are entered through CPython's vectorcall protocol: no
// tuple, no dict of keywords and no bound method is made, and the
// arguments are read where they lie. A call they do not take as it comes
// (positional arguments to performance(), from_bytes() with a keyword it
// lacks, a subclass of Beatmap) goes to the pybind11 function of the same
// name, which gives what it always gave.
struct fast_entry {
  PyMethodDef def;
  PyObject* fallback;  // the pybind11 function, called with self first
};
fast_entry g_from_bytes_entry, g_performance_entry, g_if_fc_entry;
const py::detail::type_info* g_beatmap_type = nullptr;
const py::detail::type_info* g_performance_type = nullptr;
PyObject* g_data_name = nullptr;
PyObject* g_mode_name = nullptr;

PyObject* call_fallback(const fast_entry& e, PyObject* self,
                        PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  std::vector<PyObject*> all;
  if (self) all.push_back(self);
  all.insert(all.end(), args, args + nargs + nkw);
  return PyObject_Vectorcall(e.fallback, all.data(),
                             static_cast<size_t>(nargs + (self ? 1 : 0)),
                             kwnames);
}

// What the pybind11 dispatcher does with an exception.
template <typename F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    if (py::detail::apply_exception_translators(
            py::detail::get_local_internals()
                .registered_exception_translators) ||
        py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators)) {
      return nullptr;
    }
    PyErr_SetString(PyExc_SystemError,
                    "Exception escaped from default exception translator!");
    return nullptr;
  }
}

// The Beatmap of self when it is one (not a subclass), else null.
Beatmap* beatmap_of(PyObject* self) {
  if (Py_TYPE(self) != g_beatmap_type->type) return nullptr;
  py::detail::value_and_holder v =
      reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(
          g_beatmap_type, false);
  return v && v.holder_constructed() ? static_cast<Beatmap*>(v.value_ptr())
                                     : nullptr;
}

PyObject* from_bytes_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  PyObject* data = nargs > 0 ? args[0] : nullptr;
  PyObject* mode = nargs > 1 ? args[1] : nullptr;
  bool taken = nargs <= 2;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw && taken; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    PyObject** slot = name == g_data_name   ? &data
                      : name == g_mode_name ? &mode
                                            : nullptr;
    taken = slot && !*slot;
    if (taken) *slot = args[nargs + k];
  }
  if (!taken || !data) {
    return call_fallback(g_from_bytes_entry, nullptr, args, nargs, kwnames);
  }
  return guarded([&] {
    std::unique_ptr<Beatmap> map =
        Beatmap::from_bytes(BufferArg{data}, ModeArg{mode ? mode : Py_None});
    // As py::cast(std::move(map)), without looking the type up.
    return py::detail::type_caster_generic::cast(
               map.get(), py::return_value_policy::take_ownership, {},
               g_beatmap_type, nullptr, nullptr, &map)
        .ptr();
  });
}

template <Beatmap::rating what>
PyObject* play_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  const fast_entry& e =
      what == Beatmap::rating::play ? g_performance_entry : g_if_fc_entry;
  Beatmap* b = beatmap_of(self);
  if (!b || nargs) return call_fallback(e, self, args, nargs, kwnames);
  return guarded([&] {
    const char* name = e.def.ml_name;
    Performance r = rate_play(*b, name, what, play_call(name, args, kwnames));
    // As py::cast(std::move(r)), without looking the type up.
    return py::detail::type_caster_generic::cast(
               &r, py::return_value_policy::move, {}, g_performance_type,
               nullptr,
               [](const void* p) -> void* {
                 return new Performance(*static_cast<const Performance*>(p));
               })
        .ptr();
  });
}

// Puts the vectorcall entry in the place of the pybind11 function `name` of
// cls (a static method when is_static), with the same doc.
void install_entry(py::class_<Beatmap>& cls, const char* name, bool is_static,
                   _PyCFunctionFastWithKeywords entry, fast_entry* e) {
  // The class holds a static method or an instance method over it.
  py::object function = cls.attr("__dict__")[name].attr("__func__");
  static std::vector<std::string> docs;  // kept for the module's life
  docs.reserve(8);
  docs.push_back(py::str(function.attr("__doc__")).cast<std::string>());
  e->def = {name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
            METH_FASTCALL | METH_KEYWORDS, docs.back().c_str()};
  e->fallback = function.release().ptr();
  PyObject* made =
      is_static ? PyCFunction_NewEx(&e->def, nullptr, nullptr)
                : PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                    &e->def);
  if (!made) throw py::error_already_set();
  py::object wrapped = py::reinterpret_steal<py::object>(made);
  if (is_static) {
    wrapped = py::reinterpret_steal<py::object>(PyStaticMethod_New(made));
    if (!wrapped) throw py::error_already_set();
  }
  if (PyObject_SetAttrString(cls.ptr(), name, wrapped.ptr()) != 0) {
    throw py::error_already_set();
  }
}

// One column of a strain timeline as an array, made when first asked for.
template <py::object Strains::*cache, double quorl_strain_point::*field>
py::object strain_column(Strains& s) {
  if (!(s.*cache)) {
    s.*cache = float_array(s.points.size(),
                           [&](size_t i) { return s.points[i].*field; });
  }
  return s.*cache;
}

// The fields of a difficulty, on Difficulty and on Performance (whose
// difficulty it holds).
template <typename R, typename Get>
void difficulty_properties(py::class_<R>& cls, Get get) {
  for (const auto& f : difficulty_field_table) {
    auto read = f.read;
    cls.def_property_readonly(f.name,
                              [read, get](const R& r) { return read(get(r)); });
  }
  cls.def_property_readonly("mods", [](const R& r) { return r.mods; })
      .def_property_readonly("mods_str",
                             [](const R& r) { return format_mods(r.mods); });
}

// A what-if question: the rated boundary play, or UnreachableError with the
// best play searched.
Performance what_if(Beatmap& b, Beatmap::rating what, const char* name,
                    const py::handle& pp, const quorl_settings& s,
                    const quorl_play& p,
                    std::initializer_list<named_value> arguments) {
  auto target = real_from("pp", pp);
  if (!target) throw py::type_error("pp must be a number, not None");
  int rc;
  Performance r = b.performance(s, p, what, *target, &rc);
  if (rc == QUORL_E_UNREACHABLE) {
    raise_object(g_unreachable_error,
                 py::reinterpret_borrow<py::object>(g_unreachable_error)(
                     rc, quorl_result_message(rc), py::cast(r)));
  }
  if (rc < 0) raise_code(rc, name, arguments, [&] { return b.reason(); });
  return r;
}

}  // namespace

PYBIND11_MODULE(_quorl, m) {
  m.doc() =
      "Native core of quorl: star ratings and performance points of osu! "
      "beatmaps.";

  py::dict scope;
  scope["__name__"] = "quorl";
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(exception_source, scope);
  for (const char* name :
       {"Error", "ParseError", "CalculationError", "ArgumentError",
        "UnreachableError", "ReplayError"}) {
    m.attr(name) = scope[name];
  }
  g_error = scope["Error"].ptr();
  g_parse_error = scope["ParseError"].ptr();
  g_calculation_error = scope["CalculationError"].ptr();
  g_argument_error = scope["ArgumentError"].ptr();
  g_unreachable_error = scope["UnreachableError"].ptr();
  g_replay_error = scope["ReplayError"].ptr();
  for (PyObject* type :
       {g_error, g_parse_error, g_calculation_error, g_argument_error,
        g_unreachable_error, g_replay_error}) {
    Py_INCREF(type);
  }

  m.attr("__version__") = quorl_version();
  // Whether a thread waits awake for the GIL after a call (see
  // gil_handoff.h): for the tests.
  m.attr("_gil_handoff_waits") = py::bool_(quorl_py_handoff_init() != 0);
  m.attr("MODS_KNOWN") = QUORL_MOD_KNOWN;
  m.attr("E_MORE_DATA") = QUORL_E_MORE_DATA;
  m.attr("E_SYNTAX") = QUORL_E_SYNTAX;
  m.attr("E_TRUNCATED") = QUORL_E_TRUNCATED;
  m.attr("E_NOT_IMPLEMENTED") = QUORL_E_NOT_IMPLEMENTED;
  m.attr("E_IO") = QUORL_E_IO;
  m.attr("E_FORMAT") = QUORL_E_FORMAT;
  m.attr("E_OUT_OF_MEMORY") = QUORL_E_OUT_OF_MEMORY;
  m.attr("E_NULL_ARGUMENT") = QUORL_E_NULL_ARGUMENT;
  m.attr("E_INVALID_ARGUMENT") = QUORL_E_INVALID_ARGUMENT;
  m.attr("E_UNKNOWN_MODS") = QUORL_E_UNKNOWN_MODS;
  m.attr("E_OUT_OF_RANGE") = QUORL_E_OUT_OF_RANGE;
  m.attr("E_UNREACHABLE") = QUORL_E_UNREACHABLE;

  m.def(
      "parse_mods",
      [](ModsArg mods) {
        const uint32_t bits = mods_from(mods);
        char text[32];
        int rc = quorl_mods_format(bits, text, sizeof text);
        if (rc < 0) raise_code(rc, "parse_mods", {QUORL_NAMED(mods)});
        return bits;
      },
      py::arg("mods"),
      "The bitmask of mods given as a text ('HDDT', '+hddt', 'NM'), an int "
      "or quorl.Mods. quorl.ArgumentError (a ValueError) names an unknown "
      "acronym.");
  m.def(
      "format_mods",
      [](ModsArg mods) {
        const uint32_t bits = mods_from(mods);
        char text[32];
        int rc = quorl_mods_format(bits, text, sizeof text);
        if (rc < 0) raise_code(rc, "format_mods", {QUORL_NAMED(mods)});
        return std::string(text[0] ? text : "NM");
      },
      py::arg("mods"),
      "The acronyms of mods in display order, e.g. 'HDDT'; 'NM' for none.");

  // Difficulty ------------------------------------------------------------
  py::class_<Difficulty> difficulty(
      m, "Difficulty",
      "The difficulty of a map under one setting (frozen; equal by value).\n\n"
      "ar, od, cs and hp are the settings after mods, as quorl's output "
      "gives them; num_circles, num_sliders and num_spinners count the "
      "objects rated.");
  difficulty_properties(
      difficulty,
      [](const Difficulty& r) -> const quorl_difficulty& { return r.d; });
  difficulty
      .def_property_readonly("max_combo",
                             [](const Difficulty& r) { return r.d.max_combo; })
      .def("to_dict", &difficulty_dict,
           "The fields as a dict, with the key names of quorl's JSON output.")
      .def("__repr__", [](const Difficulty& r) {
        return record_repr("Difficulty", difficulty_dict(r),
                           {"stars", "aim_stars", "speed_stars", "mods_str",
                            "max_combo", "ar", "od", "cs", "hp"});
      });
  record_protocol<Difficulty>(difficulty);

  // Performance -----------------------------------------------------------
  py::class_<Performance> performance(
      m, "Performance",
      "The performance points of one play (frozen; equal by value). Every "
      "key of to_dict() is an attribute too.");
  difficulty_properties(performance,
                        [](const Performance& r) -> const quorl_difficulty& {
                          return r.p.difficulty;
                        });
  for (const auto& f : play_field_table) {
    auto read = f.read;
    performance.def_property_readonly(
        f.name, [read](const Performance& r) { return read(r.p); },
        std::strcmp(f.name, "accuracy") == 0
            ? "The play's accuracy as a fraction, 0 to 1."
            : "");
  }
  performance
      .def_property_readonly(
          "difficulty",
          [](const Performance& r) {
            return Difficulty{r.p.difficulty, r.mods};
          },
          "The Difficulty the pp came from.")
      .def("to_dict", &performance_dict,
           "The fields and those of the difficulty as one dict, with the key "
           "names of quorl's JSON output (num_circles, num_sliders and "
           "num_spinners count the objects rated).")
      .def("__repr__", [](const Performance& r) {
        return record_repr("Performance", performance_dict(r),
                           {"pp", "aim_pp", "speed_pp", "acc_pp", "accuracy",
                            "stars", "mods_str", "n300", "n100", "n50",
                            "misses", "combo", "max_combo"});
      });
  record_protocol<Performance>(performance);

  // MapInfo ---------------------------------------------------------------
  py::class_<MapInfo> info(m, "MapInfo",
                           "The map's facts, and its length and beats per "
                           "minute under the clock rate of some mods "
                           "(frozen). Every key of to_dict() is an "
                           "attribute.");
  // Fields by name, read from the dict of the record: MapInfo is made
  // rarely, so one table of names serves the attributes and to_dict().
  for (const char* name : {"mode",
                           "file_mode",
                           "format_version",
                           "num_objects",
                           "num_circles",
                           "num_sliders",
                           "num_spinners",
                           "num_timing_points",
                           "max_combo",
                           "ar",
                           "od",
                           "cs",
                           "hp",
                           "slider_multiplier",
                           "slider_tick_rate",
                           "first_object_ms",
                           "last_object_ms",
                           "length_ms",
                           "bpm_min",
                           "bpm_max",
                           "bpm_main",
                           "mods",
                           "mods_str",
                           "rate",
                           "rate_length_ms",
                           "rate_bpm_min",
                           "rate_bpm_max",
                           "rate_bpm_main"}) {
    std::string key = name;
    info.def_property_readonly(name, [key](const MapInfo& r) -> py::object {
      return info_dict(r)[py::str(key)];
    });
  }
  info.def("to_dict", &info_dict, "The fields as a dict.")
      .def("__repr__", [](const MapInfo& r) {
        return record_repr("MapInfo", info_dict(r),
                           {"mode", "num_objects", "max_combo", "length_ms",
                            "bpm_main", "rate"});
      });

  // PPTable ---------------------------------------------------------------
  py::class_<PPTable>(m, "PPTable",
                      "pp for each mods set (rows) and accuracy (columns), "
                      "frozen. table['HD', 98] or table[1][2] gives a cell. "
                      "mods holds the rows' bitmasks and mods_str their "
                      "texts.")
      .def_property_readonly("mods", [](const PPTable& t) { return t.mods; })
      .def_property_readonly("mods_str",
                             [](const PPTable& t) {
                               py::list out;
                               for (uint32_t mods : t.mods)
                                 out.append(format_mods(mods));
                               return out;
                             })
      .def_property_readonly("acc", [](const PPTable& t) { return t.acc; })
      .def_property_readonly(
          "rows",
          [](const PPTable& t) {
            py::list rows;
            const size_t nacc = t.acc.size();
            for (size_t i = 0; i < t.mods.size(); ++i) {
              py::list row;
              for (size_t j = 0; j < nacc; ++j) row.append(t.pp[i * nacc + j]);
              rows.append(row);
            }
            return rows;
          },
          "The pp as a list of rows, one per mods set.")
      .def("__len__", [](const PPTable& t) { return t.mods.size(); })
      .def("__getitem__",
           [](const PPTable& t, const py::object& key) -> py::object {
             const size_t nacc = t.acc.size();
             const py::ssize_t nrows = static_cast<py::ssize_t>(t.mods.size());
             if (PyTuple_Check(key.ptr()) && py::len(key) == 2) {
               py::tuple k = key;
               uint32_t mods = mods_from(k[0]);
               auto acc = real_from("acc", k[1]);
               for (size_t i = 0; i < t.mods.size(); ++i) {
                 for (size_t j = 0; j < nacc; ++j) {
                   if (t.mods[i] == mods && acc && t.acc[j] == *acc) {
                     return py::float_(t.pp[i * nacc + j]);
                   }
                 }
               }
               throw py::key_error(py::repr(key).cast<std::string>());
             }
             if (!is_integer(key)) {
               throw py::type_error("a row index or (mods, acc), not " +
                                    type_name(key));
             }
             long long i = 0;
             if (!index_value(key, &i) || i < -nrows || i >= nrows) {
               throw py::index_error("row index out of range");
             }
             const size_t row = static_cast<size_t>(i < 0 ? i + nrows : i);
             py::list out;
             for (size_t j = 0; j < nacc; ++j) out.append(t.pp[row * nacc + j]);
             return out;
           })
      .def(
          "to_dict",
          [](const PPTable& t) {
            // {"HD": {98.0: pp, ...}, ...}; a repeated mods set keeps its
            // last row.
            py::dict out;
            const size_t nacc = t.acc.size();
            for (size_t i = 0; i < t.mods.size(); ++i) {
              py::dict row;
              for (size_t j = 0; j < nacc; ++j)
                row[py::float_(t.acc[j])] = t.pp[i * nacc + j];
              out[py::str(format_mods(t.mods[i]))] = row;
            }
            return out;
          },
          "{mods_str: {acc: pp}}.")
      .def("__repr__", [](const PPTable& t) {
        std::string out = "PPTable(";
        const size_t nacc = t.acc.size();
        for (size_t i = 0; i < t.mods.size(); ++i) {
          if (i) out += ", ";
          out += format_mods(t.mods[i]) + ": [";
          for (size_t j = 0; j < nacc; ++j) {
            if (j) out += ", ";
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%%=%.2f",
                          float_repr(t.acc[j]).c_str(), t.pp[i * nacc + j]);
            out += cell;
          }
          out += "]";
        }
        return out + ")";
      });

  // Strains ---------------------------------------------------------------
  py::class_<Strains>(
      m, "Strains",
      "A strain timeline: a sequence of points, one per section, each a "
      "tuple (time_ms, strain) of the section's start (map ms) and its "
      "peak: strains[0] is the first, len(strains) their number. The "
      "attributes time_ms and strain hold the same as numpy arrays when "
      "numpy is importable, lists otherwise (times and values are their "
      "deprecated names).")
      .def_property_readonly("kind", [](const Strains& s) { return s.kind; })
      .def_property_readonly("mods", [](const Strains& s) { return s.mods; })
      .def_property_readonly(
          "mods_str", [](const Strains& s) { return format_mods(s.mods); })
      .def_property_readonly(
          "time_ms",
          strain_column<&Strains::time_ms, &quorl_strain_point::time_ms>,
          "Each section's start in map ms.")
      .def_property_readonly(
          "strain",
          strain_column<&Strains::strain, &quorl_strain_point::strain>,
          "Each section's peak strain.")
      .def_property_readonly(
          "times",
          [](Strains& s) {
            deprecated("Strains.times is deprecated, use time_ms");
            return strain_column<&Strains::time_ms,
                                 &quorl_strain_point::time_ms>(s);
          })
      .def_property_readonly(
          "values",
          [](Strains& s) {
            deprecated("Strains.values is deprecated, use strain");
            return strain_column<&Strains::strain, &quorl_strain_point::strain>(
                s);
          })
      .def("__len__", [](const Strains& s) { return s.points.size(); })
      .def("__getitem__",
           [](const Strains& s, const py::object& key) -> py::object {
             const py::ssize_t n = static_cast<py::ssize_t>(s.points.size());
             auto point = [&](py::ssize_t i) {
               const quorl_strain_point& p = s.points[static_cast<size_t>(i)];
               return py::make_tuple(p.time_ms, p.strain);
             };
             if (PySlice_Check(key.ptr())) {
               py::ssize_t start, stop, step, count;
               if (!py::reinterpret_borrow<py::slice>(key).compute(
                       n, &start, &stop, &step, &count)) {
                 throw py::error_already_set();
               }
               py::list out(static_cast<size_t>(count));
               for (py::ssize_t k = 0; k < count; ++k) {
                 out[static_cast<size_t>(k)] = point(start + k * step);
               }
               return out;
             }
             if (!is_integer(key)) {
               throw py::type_error("strain points are indexed by int, not " +
                                    type_name(key));
             }
             long long i = 0;
             if (!index_value(key, &i) || i < -n || i >= n) {
               throw py::index_error("strain point index out of range");
             }
             return point(static_cast<py::ssize_t>(i < 0 ? i + n : i));
           })
      .def("__iter__",
           [](const Strains& s) {
             py::list out(s.points.size());
             for (size_t i = 0; i < s.points.size(); ++i) {
               out[i] = py::make_tuple(s.points[i].time_ms, s.points[i].strain);
             }
             return py::iter(out);
           })
      .def("__repr__", [](const Strains& s) {
        return "Strains(kind='" + s.kind + "', mods_str='" +
               format_mods(s.mods) +
               "', points=" + std::to_string(s.points.size()) + ")";
      });

  // Replay ----------------------------------------------------------------
  py::class_<Replay> replay(
      m, "Replay",
      "The header of an osu! replay (.osr): who played which map, how and "
      "when. Read one with Replay.from_path(path) or Replay.from_bytes(data); "
      "a file that cannot be read raises quorl.ReplayError. Rate it with "
      "Beatmap.replay_performance(replay) on its map, opened in "
      "replay.mode; beatmap_md5 is hashlib.md5 of the map file's bytes.");
  replay
      .def_static("from_path", &Replay::from_path, py::arg("path"),
                  "Reads the header of the .osr file at path.")
      .def_static("from_bytes", &Replay::from_bytes, py::arg("data"),
                  "Reads the header from the bytes of a .osr file.");
  struct replay_number {
    const char* name;
    int64_t (*get)(const quorl_replay_info&);
  };
  static const replay_number numbers[] = {
      {"mode", [](const quorl_replay_info& i) -> int64_t { return i.mode; }},
      {"game_version",
       [](const quorl_replay_info& i) -> int64_t { return i.game_version; }},
      {"n300", [](const quorl_replay_info& i) -> int64_t { return i.n300; }},
      {"n100", [](const quorl_replay_info& i) -> int64_t { return i.n100; }},
      {"n50", [](const quorl_replay_info& i) -> int64_t { return i.n50; }},
      {"ngeki", [](const quorl_replay_info& i) -> int64_t { return i.ngeki; }},
      {"nkatu", [](const quorl_replay_info& i) -> int64_t { return i.nkatu; }},
      {"misses", [](const quorl_replay_info& i) -> int64_t { return i.nmiss; }},
      {"score", [](const quorl_replay_info& i) -> int64_t { return i.score; }},
      {"combo",
       [](const quorl_replay_info& i) -> int64_t { return i.max_combo; }},
      {"mods", [](const quorl_replay_info& i) -> int64_t { return i.mods; }},
      {"unrated_mods",
       [](const quorl_replay_info& i) -> int64_t { return i.unrated_mods; }},
      {"timestamp_ticks",
       [](const quorl_replay_info& i) -> int64_t { return i.timestamp_ticks; }},
      {"timestamp_unix_ms",
       [](const quorl_replay_info& i) -> int64_t {
         return i.timestamp_unix_ms;
       }},
  };
  for (const replay_number& n : numbers) {
    auto get = n.get;
    replay.def_property_readonly(
        n.name, [get](const Replay& r) { return get(r.info()); });
  }
  replay
      .def_property_readonly(
          "perfect", [](const Replay& r) { return r.info().perfect != 0; },
          "True for a full combo, as the game judged it.")
      .def_property_readonly(
          "mods_str",
          [](const Replay& r) { return Replay::mods_names(r.info().mods); },
          "The acronyms of every mods bit, known to quorl or not.")
      .def_property_readonly(
          "timestamp",
          [](const Replay& r) {
            // Milliseconds since 1970 as an aware UTC datetime.
            py::module_ dt = py::module_::import("datetime");
            py::object epoch = dt.attr("datetime")(
                1970, 1, 1,
                py::arg("tzinfo") = dt.attr("timezone").attr("utc"));
            return epoch + dt.attr("timedelta")(py::arg("milliseconds") =
                                                    r.info().timestamp_unix_ms);
          },
          "When the play was set, a datetime in UTC.")
      .def_property_readonly(
          "beatmap_md5",
          [](const Replay& r) { return r.text(QUORL_REPLAY_TEXT_BEATMAP_MD5); })
      .def_property_readonly(
          "player",
          [](const Replay& r) { return r.text(QUORL_REPLAY_TEXT_PLAYER); },
          "str (UTF-8, invalid bytes replaced) or None; player_bytes holds "
          "the raw bytes.")
      .def_property_readonly("player_bytes",
                             [](const Replay& r) {
                               return r.text_bytes(QUORL_REPLAY_TEXT_PLAYER);
                             })
      .def_property_readonly(
          "replay_md5",
          [](const Replay& r) { return r.text(QUORL_REPLAY_TEXT_REPLAY_MD5); })
      .def(
          "play",
          [](const Replay& r, bool allow_unrated) {
            quorl_settings s;
            quorl_play p;
            int rc = r.play(&s, &p);
            if (rc == QUORL_E_UNKNOWN_MODS && allow_unrated) rc = QUORL_OK;
            if (rc < 0) raise_replay_play(rc, r);
            return play_keywords_of(s, p);
          },
          py::kw_only(), py::arg("allow_unrated") = false,
          "The play the rating takes, as Beatmap.performance()'s keywords "
          "(mods, n300, n100, n50, misses, combo, scorev): NC adds DT, the "
          "score version mod gives scorev 2, SD and PF change nothing. "
          "Errors as for Beatmap.replay_performance.")
      .def("to_dict",
           [](const Replay& r) {
             py::dict out;
             for (const char* key :
                  {"mode", "game_version", "beatmap_md5", "player",
                   "replay_md5", "n300", "n100", "n50", "ngeki", "nkatu",
                   "misses", "score", "combo", "perfect", "mods", "mods_str",
                   "unrated_mods", "timestamp_ticks", "timestamp_unix_ms"}) {
               out[key] = py::cast(&r).attr(key);
             }
             return out;
           })
      .def("__repr__", [](const Replay& r) {
        py::object player = r.text(QUORL_REPLAY_TEXT_PLAYER);
        return "<quorl.Replay " +
               (player.is_none() ? std::string("?")
                                 : py::repr(player).cast<std::string>()) +
               ", mode " + std::to_string(r.info().mode) + ", " +
               Replay::mods_names(r.info().mods) + ", " +
               std::to_string(r.info().n300) + "/" +
               std::to_string(r.info().n100) + "/" +
               std::to_string(r.info().n50) + "/" +
               std::to_string(r.info().nmiss) + ", " +
               std::to_string(r.info().max_combo) + "x>";
      });

  // Beatmap ---------------------------------------------------------------
  py::class_<Beatmap> beatmap(
      m, "Beatmap", R"doc(A parsed .osu beatmap, rated for any number of plays.

Open one with Beatmap.from_path(path) or Beatmap.from_bytes(data); a map that
cannot be read raises quorl.ParseError. The difficulty of each distinct
setting (mods, ar/od/cs overrides, singletap bpm, passed objects) is computed
once and reused, so rating many plays of one map is cheap.

Every method releases the GIL while it computes and may be called from
several threads at once: ratings of one map run side by side (strains,
warnings and the what-if searches take the map alone).

Mods are given as a text ("HDDT", "+HDDT", "NM"), an int bitmask or a
quorl.Mods flag. Numbers equal those of quorl's JSON output to the bit, and
the values the calculator refuses raise quorl.ArgumentError (a ValueError)
with its code, as quorl's C interface decides them.)doc");
  beatmap
      .def_static("from_path", &Beatmap::from_path, py::arg("path"),
                  py::arg("mode") = py::none(),
                  "Parses the .osu file at path (str, bytes or os.PathLike). "
                  "mode: None (the map's own), 0/'standard' or 1/'taiko' "
                  "(play a standard map converted to taiko).")
      .def_static("from_bytes", &Beatmap::from_bytes, py::arg("data"),
                  py::arg("mode") = py::none(),
                  "Parses the bytes of a .osu file (bytes, bytearray, "
                  "memoryview or any contiguous buffer). mode as for "
                  "from_path.");
  for (int t = 0; t < 6; ++t) {
    beatmap.def_property_readonly(
        text_names[t], [t](const Beatmap& b) { return b.text(t); },
        t == 0 ? "Metadata texts are str (UTF-8, invalid bytes replaced) or "
                 "None when the map lacks the line; the *_bytes attributes "
                 "hold the raw bytes."
               : "");
    beatmap.def_property_readonly(
        (std::string(text_names[t]) + "_bytes").c_str(),
        [t](const Beatmap& b) { return b.text_bytes(t); });
  }

  for (const map_fact& f : map_fact_table) {
    auto get = f.read;
    beatmap.def_property_readonly(
        f.name, [get](Beatmap& b) { return get(b.facts()); }, f.doc);
  }

  {
    // Their signatures come from the keyword table.
    py::options options;
    options.disable_function_signatures();
    static const std::string performance_doc =
        play_signature("performance") +
        "The Performance of a play: acc (a percentage, counts derived as "
        "quorl does for '98%') or the hit counts n300/n100/n50 (n300 None: "
        "the remaining objects), misses, combo (None: full combo less the "
        "misses), scorev (the score version; taiko ignores it), and the "
        "settings as for difficulty().";
    static const std::string if_fc_doc =
        play_signature("pp_if_fc") +
        "The same play as performance() with its misses turned into 300s "
        "and a full combo.";
    // performance() and pp_if_fc(), which differ in the rating only.
    auto play_method = [](const char* name, Beatmap::rating what) {
      return [name, what](Beatmap& b, const py::kwargs& kw) {
        return rate_play(b, name, what, play_call(name, kw));
      };
    };
    beatmap
        .def("performance", play_method("performance", Beatmap::rating::play),
             performance_doc.c_str())
        .def("pp_if_fc", play_method("pp_if_fc", Beatmap::rating::if_fc),
             if_fc_doc.c_str());
  }
  g_beatmap_type = py::detail::get_type_info(typeid(Beatmap));
  g_performance_type = py::detail::get_type_info(typeid(Performance));
  g_data_name = PyUnicode_InternFromString("data");
  g_mode_name = PyUnicode_InternFromString("mode");
  for (size_t i = 0; i < n_play_keywords; ++i) {
    play_keyword_names[i] = PyUnicode_InternFromString(play_keywords[i].name);
  }
  install_entry(beatmap, "from_bytes", true, from_bytes_entry,
                &g_from_bytes_entry);
  install_entry(beatmap, "performance", false,
                play_entry<Beatmap::rating::play>, &g_performance_entry);
  install_entry(beatmap, "pp_if_fc", false, play_entry<Beatmap::rating::if_fc>,
                &g_if_fc_entry);

  beatmap
      .def(
          "info", [](Beatmap& b, ModsArg mods) { return b.info(mods); },
          py::arg("mods") = py::none(),
          "The map's facts, with length and bpm under the clock rate of mods.")
      .def(
          "difficulty",
          [](Beatmap& b, ModsArg mods, RealArg ar, RealArg od, RealArg cs,
             RealArg singletap_bpm, IntArg passed_objects) {
            const quorl_settings s = settings_from(
                {mods, ar, od, cs, singletap_bpm, passed_objects});
            int rc;
            Difficulty r = b.difficulty(s, &rc);
            if (rc < 0)
              raise_code(rc, "difficulty", {QUORL_SETTING_NAMES},
                         [&] { return b.reason(); });
            return r;
          },
          py::arg("mods") = py::none(), py::kw_only(), QUORL_SETTING_ARGS,
          "The Difficulty under mods, with base ar/od/cs overrides, the "
          "singletap bpm (240 by default) and, for a failed play, only the "
          "first passed_objects objects.")
      .def(
          "pp_table",
          [](Beatmap& b, ModsListArg mods, AccListArg acc, IntArg misses,
             IntArg combo, IntArg scorev, RealArg ar, RealArg od, RealArg cs,
             RealArg singletap_bpm, IntArg passed_objects) {
            PPTable t;
            if (PyUnicode_Check(mods.h.ptr()) ||
                (is_integer(mods) && !PySequence_Check(mods.h.ptr()))) {
              throw py::type_error(
                  "pp_table's mods is a list of mods, e.g. ['NM', 'HD']");
            }
            for (py::handle one : py::iter(mods)) {
              t.mods.push_back(mods_from(one));
            }
            if (PyUnicode_Check(acc.h.ptr())) {
              throw py::type_error("pp_table's acc is a list of percentages");
            }
            for (py::handle a : py::iter(acc)) {
              auto v = real_from("acc", a);
              if (!v) throw py::type_error("acc must be a number, not None");
              t.acc.push_back(*v);
            }
            const quorl_settings s = settings_from(
                {py::none(), ar, od, cs, singletap_bpm, passed_objects});
            const py::object none = py::none();
            const quorl_play p =
                play_from({none, none, none, none, misses, combo, scorev});
            int rc = b.pp_table(s, p, &t);
            if (rc < 0) {
              raise_code(
                  rc, "pp_table",
                  {QUORL_NAMED(mods), QUORL_NAMED(acc), QUORL_NAMED(misses),
                   QUORL_NAMED(combo), QUORL_NAMED(scorev), QUORL_NAMED(ar),
                   QUORL_NAMED(od), QUORL_NAMED(cs), QUORL_NAMED(singletap_bpm),
                   QUORL_NAMED(passed_objects)},
                  [&] { return b.reason(); });
            }
            return t;
          },
          py::arg("mods") = py::make_tuple("NM", "HD", "HR", "DT"),
          py::arg("acc") = py::make_tuple(95, 98, 99, 100), py::kw_only(),
          py::arg("misses") = 0, py::arg("combo") = py::none(),
          py::arg("scorev") = 1, QUORL_SETTING_ARGS,
          "A PPTable: the pp for each mods set and accuracy percentage, "
          "with one difficulty run per mods set.")
      .def(
          "strains",
          [](Beatmap& b, ModsArg mods, const std::string& kind, RealArg ar,
             RealArg od, RealArg cs, RealArg singletap_bpm,
             IntArg passed_objects) {
            quorl_strain_kind k;
            if (kind == "speed") {
              k = QUORL_STRAIN_SPEED;
            } else if (kind == "aim") {
              k = QUORL_STRAIN_AIM;
            } else {
              raise_argument(
                  QUORL_E_INVALID_ARGUMENT,
                  "kind must be 'speed' or 'aim', got '" + kind + "'");
            }
            const quorl_settings s = settings_from(
                {mods, ar, od, cs, singletap_bpm, passed_objects});
            Strains out;
            out.kind = kind;
            out.mods = s.mods;
            int rc = b.strains(s, k, &out);
            if (rc < 0) {
              py::str k_name(kind);
              raise_code(
                  rc, "strains",
                  {QUORL_NAMED(mods), named_value{"kind", k_name},
                   QUORL_NAMED(ar), QUORL_NAMED(od), QUORL_NAMED(cs),
                   QUORL_NAMED(singletap_bpm), QUORL_NAMED(passed_objects)},
                  [&] { return b.reason(); });
            }
            return out;
          },
          py::arg("mods") = py::none(), py::kw_only(),
          py::arg("kind") = "speed", QUORL_SETTING_ARGS,
          "The strain timeline of kind 'speed' (in taiko its one strain) or "
          "'aim' (standard only): one point per 400 ms section of real time, "
          "its start in map ms and its peak strain. Returns Strains.")
      .def(
          "accuracy_for_pp",
          [](Beatmap& b, NumberArg pp, IntArg misses, IntArg combo,
             IntArg scorev, ModsArg mods, RealArg ar, RealArg od, RealArg cs,
             RealArg singletap_bpm, IntArg passed_objects) {
            const quorl_settings s = settings_from(
                {mods, ar, od, cs, singletap_bpm, passed_objects});
            const py::object none = py::none();
            const quorl_play p =
                play_from({none, none, none, none, misses, combo, scorev});
            return what_if(
                b, Beatmap::rating::accuracy_for_pp, "accuracy_for_pp", pp, s,
                p,
                {QUORL_NAMED(pp), QUORL_NAMED(misses), QUORL_NAMED(combo),
                 QUORL_NAMED(scorev), QUORL_SETTING_NAMES});
          },
          py::arg("pp"), py::kw_only(), py::arg("misses") = 0,
          py::arg("combo") = py::none(), py::arg("scorev") = 1,
          py::arg("mods") = py::none(), QUORL_SETTING_ARGS,
          "The lowest-accuracy play that still reaches pp, with these misses, "
          "combo and settings: a Performance with its counts (the 100s "
          "first, then 50s, as the accuracy conversion gives them). One more "
          "100 (or 50) falls below pp. quorl.UnreachableError when even all "
          "300s fall short; its best is that play.")
      .def(
          "misses_for_pp",
          [](Beatmap& b, NumberArg pp, RealArg acc, IntArg n100, IntArg n50,
             IntArg combo, IntArg scorev, ModsArg mods, RealArg ar, RealArg od,
             RealArg cs, RealArg singletap_bpm, IntArg passed_objects) {
            const quorl_settings s = settings_from(
                {mods, ar, od, cs, singletap_bpm, passed_objects});
            const py::object none = py::none();
            const quorl_play p =
                play_from({acc, none, n100, n50, none, combo, scorev});
            return what_if(
                b, Beatmap::rating::misses_for_pp, "misses_for_pp", pp, s, p,
                {QUORL_NAMED(pp), QUORL_NAMED(acc), QUORL_NAMED(n100),
                 QUORL_NAMED(n50), QUORL_NAMED(combo), QUORL_NAMED(scorev),
                 QUORL_SETTING_NAMES});
          },
          py::arg("pp"), py::kw_only(), py::arg("acc") = py::none(),
          py::arg("n100") = py::none(), py::arg("n50") = py::none(),
          py::arg("combo") = py::none(), py::arg("scorev") = 1,
          py::arg("mods") = py::none(), QUORL_SETTING_ARGS,
          "The most misses that still reach pp at this accuracy (acc, the "
          "counts converted again for each miss count; or n100/n50 with the "
          "300s the remaining objects): a Performance. quorl.UnreachableError "
          "when the play without misses falls short already.")
      .def(
          "pp_curve",
          [](Beatmap& b, NumberArg acc_from, NumberArg acc_to, IntArg points,
             IntArg misses, IntArg combo, IntArg scorev, ModsArg mods,
             RealArg ar, RealArg od, RealArg cs, RealArg singletap_bpm,
             IntArg passed_objects) {
            const quorl_settings s = settings_from(
                {mods, ar, od, cs, singletap_bpm, passed_objects});
            const py::object none = py::none();
            const quorl_play p =
                play_from({none, none, none, none, misses, combo, scorev});
            auto from = real_from("acc_from", acc_from);
            auto to = real_from("acc_to", acc_to);
            if (!from || !to) {
              throw py::type_error("acc_from and acc_to must be numbers");
            }
            if (!is_integer(points)) {
              throw py::type_error("points must be an int, not " +
                                   type_name(points));
            }
            long long n = 0;
            if (!index_value(points, &n) || n < 0) {
              n = -1;  // judged by the C interface as a count far too large
            }
            std::vector<double> acc, pp;
            int rc = b.pp_curve(s, p, *from, *to,
                                n < 0 ? SIZE_MAX : static_cast<size_t>(n), &acc,
                                &pp);
            if (rc < 0) {
              raise_code(
                  rc, "pp_curve",
                  {QUORL_NAMED(acc_from), QUORL_NAMED(acc_to),
                   QUORL_NAMED(points), QUORL_NAMED(misses), QUORL_NAMED(combo),
                   QUORL_NAMED(scorev), QUORL_SETTING_NAMES},
                  [&] { return b.reason(); });
            }
            return py::make_tuple(
                float_array(acc.size(), [&](size_t i) { return acc[i]; }),
                float_array(pp.size(), [&](size_t i) { return pp[i]; }));
          },
          py::arg("acc_from") = 90, py::arg("acc_to") = 100,
          py::arg("points") = 11, py::kw_only(), py::arg("misses") = 0,
          py::arg("combo") = py::none(), py::arg("scorev") = 1,
          py::arg("mods") = py::none(), QUORL_SETTING_ARGS,
          "A pp-by-accuracy curve: (accuracies, pp), points accuracies "
          "evenly spaced from acc_from to acc_to percent, each rated as a "
          "pp_table cell (the counts the accuracy conversion gives, with "
          "these misses and combo). numpy arrays when numpy is importable, "
          "lists otherwise.")
      .def(
          "replay_performance",
          [](Beatmap& b, const Replay& replay, bool allow_unrated) {
            quorl_settings s;
            quorl_play p;
            int rc = replay.play(&s, &p);
            if (rc == QUORL_E_UNKNOWN_MODS && allow_unrated) rc = QUORL_OK;
            if (rc < 0) raise_replay_play(rc, replay);
            if (replay.info().mode != b.facts().mode) {
              raise_argument(QUORL_E_INVALID_ARGUMENT,
                             "the replay is played in mode " +
                                 std::to_string(replay.info().mode) +
                                 " and the map in mode " +
                                 std::to_string(b.facts().mode) +
                                 ": open the map with mode=replay.mode");
            }
            int code;
            Performance r =
                b.performance(s, p, Beatmap::rating::play, 0, &code);
            if (code < 0) {
              raise_code(code, "replay_performance",
                         {named_value{"replay", py::cast(&replay)}},
                         [&] { return b.reason(); });
            }
            return r;
          },
          py::arg("replay"), py::kw_only(), py::arg("allow_unrated") = false,
          "The Performance of a replay's play on this map (opened in the "
          "replay's mode, Beatmap.from_path(path, mode=replay.mode)): its "
          "mods, counts, combo and score version, as replay.play() gives "
          "them. A catch or mania replay raises CalculationError "
          "(E_NOT_IMPLEMENTED); one with mods quorl cannot rate (Relax, "
          "Autopilot...) raises ArgumentError (E_UNKNOWN_MODS) unless "
          "allow_unrated, which rates it without them.")
      .def_property_readonly("warnings", &Beatmap::warnings,
                             "The warnings collected since the map was opened "
                             "or clear_warnings() was called, one str each, "
                             "with the texts quorl prints on stderr.")
      .def_property_readonly(
          "warning_counts", &Beatmap::message_counts,
          "The same warnings as (text, count) pairs: each distinct one is kept "
          "once, with how often it came since the map was opened or cleared.")
      .def("clear_warnings", &Beatmap::clear_warnings)
      .def("to_dict", &beatmap_dict,
           "Metadata and facts as a dict, with the key names of quorl's JSON "
           "output where they exist.")
      .def("__repr__", [](Beatmap& b) {
        auto show = [&](int t) {
          py::object v = b.text(t);
          return v.is_none() ? std::string("?") : v.cast<std::string>();
        };
        return "<quorl.Beatmap " + show(2) + " - " + show(0) + " [" + show(5) +
               "], " + std::to_string(b.facts().nobjects) + " objects>";
      });
  // Maps, replays, tables, strains and facts come only from their readers
  // and calls: a blank one made through __new__ would be read as if it held
  // a handle or a record. (Difficulty and Performance keep theirs: pickles
  // are read back through it.)
  for (const char* name :
       {"Beatmap", "Replay", "PPTable", "Strains", "MapInfo"}) {
    auto* type = reinterpret_cast<PyTypeObject*>(m.attr(name).ptr());
    type->tp_new = [](PyTypeObject* t, PyObject*, PyObject*) -> PyObject* {
      PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", t->tp_name);
      return nullptr;
    };
  }
}
