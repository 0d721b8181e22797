// The native part of the Python package: Beatmap over one handle of the C
// interface, and the frozen result records. The C calls run without the
// GIL, under a per-map mutex, since one handle must not be used by two
// threads at once.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorl_c.h"

namespace py = pybind11;

namespace {

// ------------------------------------------------------------------------
// Errors
// ------------------------------------------------------------------------

// The exception classes live in the module's namespace, defined in Python
// so that they carry their attributes as plain instance fields.
PyObject* g_error = nullptr;
// Set once during module initialisation and kept as owned references from then on, so the raise
// helpers can use them without looking the classes up again. Until then the pointers are null, so
// the helpers must not run before initialisation has stored the classes.
PyObject* g_parse_error = nullptr;
PyObject* g_calculation_error = nullptr;

// Run once by the module initialiser. The raise helpers call these constructors positionally, so
// parameter order is a contract with the C++ side: (code, message) for CalculationError, which
// inherits Error's constructor, and (code, message, last_line, last_position, warnings) for
// ParseError. A parameter added or moved here has to be matched in raise_calculation and
// raise_parse.
const char* const exception_source = R"PY(
class Error(Exception):
    """A failure reported by the calculator, with its result code.

    ``code`` is the negative result code and ``message`` its text.
    """

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class ParseError(Error):
    """A map that could not be opened or read.

    Besides ``code`` and ``message`` (for an unreadable file the system's
    reason, e.g. "fopen: No such file or directory"), ``last_line`` and
    ``last_position`` are the last line the parser read and the position in
    it where it stopped, as str (UTF-8, invalid bytes replaced), and
    ``warnings`` the warnings it gave before it failed, as a list of str.
    """

    def __init__(self, code, message, last_line, last_position, warnings):
        super().__init__(code, message)
        self.last_line = last_line
        self.last_position = last_position
        self.warnings = warnings

    def __str__(self):
        text = self.message
        if self.last_line:
            text += " (last line: %r)" % (self.last_line,)
        return text


class CalculationError(Error):
    """A map that was read but cannot be rated as asked, for example a map
    without timing points or a game mode that is not implemented."""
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

// Builds the exception from the result code and the library's text for it. The class is only
// borrowed from the global, so the temporary py::object adds and drops its own reference and
// leaves the global's count as it was.
[[noreturn]] void raise_calculation(int rc) {
  raise_object(g_calculation_error,
               py::reinterpret_borrow<py::object>(g_calculation_error)(
                   rc, quorl_result_message(rc)));
}

// Turns a failed open into a ParseError and takes ownership of e, so callers must not free it or
// use it afterwards. A null e is allowed and leads to an exception built from the result code
// alone.
[[noreturn]] void raise_parse(int rc, quorl_parse_error* e) {
  if (!e) {
    // pybind11 translates std::bad_alloc into Python's MemoryError, so running out of memory
    // without a detailed error object does not show up as a malformed map.
    if (rc == QUORL_E_OUT_OF_MEMORY) throw std::bad_alloc();
    raise_object(g_parse_error,
                 py::reinterpret_borrow<py::object>(g_parse_error)(
                     rc, quorl_result_message(rc), "", "", py::list()));
  }
  // Ownership is taken before anything that can throw. The decoding and the constructor call below
  // may raise, and the deleter then still frees e during unwinding.
  std::unique_ptr<quorl_parse_error, void (*)(quorl_parse_error*)> owned(
      e, quorl_parse_error_free);
  size_t n_line = 0, n_pos = 0, n_warn = 0;
  const char* line = quorl_parse_error_last_line(e, &n_line);
  const char* pos = quorl_parse_error_last_position(e, &n_pos);
  const char* warn = quorl_parse_error_warnings(e, &n_warn);
  const char* message = quorl_parse_error_message(e);
  // Everything taken from e is turned into Python objects in this one expression, while e is still
  // alive. The message is the only text here that comes without a length and is measured with
  // strlen.
  py::object err = py::reinterpret_borrow<py::object>(g_parse_error)(
      quorl_parse_error_code(e), decode(message, std::strlen(message)),
      decode(line, n_line), decode(pos, n_pos), split_lines(warn, n_warn));
  // From here on only err is used, which holds Python's own copies, so the C object can go before
  // the throw. Moving this above the construction of err would leave its texts reading from a
  // freed object.
  owned.reset();
  raise_object(g_parse_error, err);
}

// Shorthand for a Python ValueError, used for arguments of an accepted type whose value is not.
// Wrong types raise TypeError at the place of the check instead.
[[noreturn]] void raise_value(const std::string& message) {
  throw py::value_error(message);
}

// ------------------------------------------------------------------------
// Arguments
// ------------------------------------------------------------------------

std::string format_mods(uint32_t mods) {
  // The buffer size is passed along, and a failure of the formatter yields "?" instead of an
  // exception, so the getters and repr functions that call this keep working. An empty result
  // means no mods and is shown as "NM".
  char text[32];
  if (quorl_mods_format(mods, text, sizeof text) != QUORL_OK) return "?";
  return text[0] ? std::string(text) : std::string("NM");
}

// Mods as a text ("HDDT", "+hddt", "NM"), an int bitmask (quorl.Mods is
// one) or None (no mods).
uint32_t mods_from(const py::handle& value) {
  // The order of the tests matters: None comes first as "no mods", and bool has to be refused
  // before the int branch, because bool is a subclass of int and True would otherwise be taken as
  // the bitmask 1.
  if (value.is_none()) return 0;
  if (PyBool_Check(value.ptr())) {
    throw py::type_error("mods must be a str, an int or quorl.Mods, not bool");
  }
  if (PyLong_Check(value.ptr())) {
    // An int too large for long long does not raise here: it sets overflow and returns -1. A
    // genuine -1 returns the same value with overflow at zero, so a pending Python error is what
    // tells a failed conversion from either.
    int overflow = 0;
    long long bits = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (bits == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Refuses negative numbers, numbers beyond 64 bits and bits outside the known mask. With the
    // mask quoted in the message, 0x20 is refused, since 0x175f lacks that bit. After this test
    // the value is a subset of the 32-bit mask, so the narrowing below loses nothing.
    if (overflow || bits < 0 ||
        (static_cast<unsigned long long>(bits) &
         ~static_cast<unsigned long long>(QUORL_MOD_KNOWN))) {
      raise_value("unknown mods bits in " +
                  py::repr(value).cast<std::string>() +
                  " (known: 0x175f, see quorl.Mods)");
    }
    return static_cast<uint32_t>(bits);
  }
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t n = 0;
    // The returned text belongs to the str object, which caches it, so it is not freed here and
    // stays valid as long as value does.
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (!text) throw py::error_already_set();
    // quorl_mods_parse receives only a zero-terminated pointer. Without this test, text after an
    // embedded zero would never be seen by the parser, and "HD" followed by a zero and anything
    // else would pass as plain "HD".
    if (std::memchr(text, '\0', static_cast<size_t>(n))) {
      raise_value("mods text contains a zero character");
    }
    uint32_t mods = 0;
    size_t offset = 0;
    int rc = quorl_mods_parse(text, &mods, &offset);
    if (rc == QUORL_E_UNKNOWN_MODS) {
      // The parser reports where it stopped as a byte offset, so left is the number of bytes from
      // there to the end of the text.
      const size_t left = static_cast<size_t>(n) - offset;
      // Name the acronym whole, or the lone letter it starts with; the
      // offset is in bytes, so cut back to a whole UTF-8 sequence.
      size_t take = left < 2 ? left : 2;
      // Bytes of the form 10xxxxxx continue a character, so the cut moves on until the next byte
      // starts a new one. For "HDXé" stopped at offset 2, left is 3 and take starts at 2, which
      // would split the two-byte é; the byte at 4 is a continuation, so take becomes 3 and the
      // message names "Xé".
      while (offset + take < static_cast<size_t>(n) &&
             (static_cast<unsigned char>(text[offset + take]) & 0xC0) == 0x80) {
        ++take;
      }
      std::string bad(text + offset, take);
      raise_value("unknown mod '" + bad + "' in mods '" +
                  std::string(text, static_cast<size_t>(n)) +
                  "' (known: NF EZ TD HD HR DT HT NC FL SO, NM)");
    }
    if (rc != QUORL_OK) raise_value("bad mods text");
    return mods;
  }
  throw py::type_error(
      "mods must be a str such as 'HDDT', an int bitmask or quorl.Mods, not " +
      std::string(Py_TYPE(value.ptr())->tp_name));
}

// Maps the Python argument to a mode number of the C interface. None leaves the choice to the map.
// Texts are limited to the names below, while an int is checked only for its range, so 2 passes
// this function and the open call decides what to do with it.
int32_t mode_from(const py::handle& value) {
  if (value.is_none()) return QUORL_MODE_FROM_MAP;
  if (PyUnicode_Check(value.ptr())) {
    std::string s = value.cast<std::string>();
    // Names are compared in lower case, so "Taiko" and "STD" are accepted. The error message
    // further down casts the argument again in order to quote it as the caller wrote it.
    for (char& c : s) c = static_cast<char>(std::tolower(c));
    if (s == "osu" || s == "standard" || s == "std") return QUORL_MODE_STANDARD;
    if (s == "taiko") return QUORL_MODE_TAIKO;
    raise_value("unknown mode '" + value.cast<std::string>() +
                "' (use 'standard', 'taiko', 0, 1 or None)");
  }
  // A bool is kept out of this branch and falls through to the TypeError. As an int, True would be
  // 1 and would silently select taiko.
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    int overflow = 0;
    long long m = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (m == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The bound makes the cast to int32_t exact. A larger number would wrap and might land on a
    // valid mode.
    if (overflow || m < 0 || m > INT32_MAX) {
      raise_value(
          "mode must be 0 (standard), 1 (taiko), another "
          "non-negative game mode number or None");
    }
    return static_cast<int32_t>(m);
  }
  throw py::type_error("mode must be an int, a str or None, not " +
                       std::string(Py_TYPE(value.ptr())->tp_name));
}

// A float argument: None, or a finite real number.
std::optional<double> real_from(const char* name, const py::handle& value) {
  // An absent argument is an empty optional and not a default number, so callers can tell "not
  // given" from an explicit 0.
  if (value.is_none()) return std::nullopt;
  // Accepts more than float and int: an object whose type fills the __float__ or __index__ slot
  // also counts, which covers numpy scalars and Decimal. A str has neither slot, so "98" is a
  // TypeError and is not parsed as a number.
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  const bool real = PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
                    (number && (number->nb_float || number->nb_index));
  if (PyBool_Check(value.ptr()) || !real) {
    throw py::type_error(std::string(name) + " must be a number, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  double v = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a legal value and the error return, so the error indicator decides. Errors other
  // than overflow, for example one raised by a user-defined __float__, are passed on unchanged.
  if (v == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      throw py::error_already_set();
    }
    // An int too large for a double, such as 10**400, is treated as infinity, so it gets the same
    // ValueError as inf and nan below. The pending OverflowError has to be cleared first, or it
    // would still be set when the new exception is raised.
    PyErr_Clear();
    v = HUGE_VAL;
  }
  if (!std::isfinite(v)) {
    raise_value(std::string(name) + " must be finite, got " +
                py::repr(value).cast<std::string>());
  }
  return v;
}

// An int argument: None, or an int within [lo, hi].
std::optional<int64_t> int_from(const char* name, const py::handle& value,
                                int64_t lo, int64_t hi) {
  // As in real_from, None gives an empty optional. Both bounds are inclusive, and a value outside
  // them is refused with an error instead of being clamped.
  if (value.is_none()) return std::nullopt;
  // Anything with __index__ is accepted, so numpy integers work, while 3.0 is refused even though
  // it is a whole number. bool has __index__ as well and is therefore tested separately.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  // __index__ may run Python code and raise. The result is a new reference that index owns, so it
  // is released on each way out, including the throws below.
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  // overflow has to be tested along with the range: on overflow v is -1, which would pass as a
  // legal value wherever lo is negative, as in PPTable's row lookup.
  if (overflow || v < lo || v > hi) {
    raise_value(std::string(name) + " must be between " + std::to_string(lo) +
                " and " + std::to_string(hi) + ", got " +
                py::repr(value).cast<std::string>());
  }
  return v;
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

// times and values have equal length and are either both numpy arrays or both lists. As they are
// Python objects, a Strains may only be created, copied or destroyed with the GIL held.
struct Strains {
  std::string kind;
  uint32_t mods;
  py::object times, values;
};

// The shared fields of the difficulty, with the JSON output's names.
void difficulty_fields(py::dict& out, const quorl_difficulty& d,
                       uint32_t mods) {
  // Settings held as float are widened explicitly so that Python gets the exact stored value. An
  // ar of 9.3 thus appears as 9.300000190734863, and rounding here would make the dict differ from
  // the attributes.
  out["mods"] = mods;
  out["mods_str"] = format_mods(mods);
  out["stars"] = d.stars;
  out["aim_stars"] = d.aim_stars;
  out["speed_stars"] = d.speed_stars;
  out["nsingles"] = d.nsingles;
  out["nsingles_threshold"] = d.nsingles_threshold;
  out["max_combo"] = d.max_combo;
  out["num_objects"] = d.nobjects;
  out["ar"] = static_cast<double>(d.ar);
  out["od"] = static_cast<double>(d.od);
  out["cs"] = static_cast<double>(d.cs);
  out["hp"] = static_cast<double>(d.hp);
  out["speed_multiplier"] = static_cast<double>(d.speed_multiplier);
  out["hitwindow_300_ms"] = static_cast<double>(d.hitwindow_300_ms);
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
  // The difficulty goes in first and the keys of the play are laid over it. max_combo appears in
  // both sets, so the play's value replaces the difficulty's, while its position in the dict stays
  // that of the first insertion.
  difficulty_fields(out, r.p.difficulty, r.mods);
  out["pp"] = r.p.pp;
  out["aim_pp"] = r.p.aim_pp;
  out["speed_pp"] = r.p.speed_pp;
  out["acc_pp"] = r.p.acc_pp;
  out["accuracy"] = r.p.accuracy;
  out["n300"] = r.p.n300;
  out["n100"] = r.p.n100;
  out["n50"] = r.p.n50;
  out["misses"] = r.p.nmiss;
  out["combo"] = r.p.combo;
  out["max_combo"] = r.p.max_combo;
  out["score_version"] = r.p.score_version;
  // The counters of the objects rated: the whole map, or its first N.
  out["num_circles"] = r.p.difficulty.ncircles;
  // Taken from the same rated part as num_circles, so with passed_objects set these counts can be
  // smaller than the ones the Beatmap itself reports.
  out["num_sliders"] = r.p.difficulty.nsliders;
  out["num_spinners"] = r.p.difficulty.nspinners;
  return out;
}

py::dict info_dict(const MapInfo& r) {
  const quorl_map_info& i = r.i;
  py::dict out;
  out["mode"] = i.mode;
  out["file_mode"] = i.file_mode;
  out["format_version"] = i.format_version;
  out["num_objects"] = i.nobjects;
  out["num_circles"] = i.ncircles;
  out["num_sliders"] = i.nsliders;
  out["num_spinners"] = i.nspinners;
  // A negative combo marks a map that has none to give and becomes None, so that Python code
  // cannot calculate with a sentinel. Both branches are wrapped in py::object because the
  // conditional operator needs one common type.
  out["max_combo"] = i.max_combo < 0 ? py::object(py::none())
                                     : py::object(py::int_(i.max_combo));
  out["num_timing_points"] = i.ntiming_points;
  out["ar"] = static_cast<double>(i.ar);
  out["od"] = static_cast<double>(i.od);
  out["cs"] = static_cast<double>(i.cs);
  out["hp"] = static_cast<double>(i.hp);
  out["slider_multiplier"] = static_cast<double>(i.slider_multiplier);
  out["slider_tick_rate"] = static_cast<double>(i.slider_tick_rate);
  out["first_object_ms"] = i.first_object_ms;
  out["last_object_ms"] = i.last_object_ms;
  out["length_ms"] = i.length_ms;
  out["bpm_min"] = i.bpm_min;
  out["bpm_max"] = i.bpm_max;
  out["bpm_main"] = i.bpm_main;
  // The fields before this one describe the map at normal speed. rate and the rate_ fields after
  // it depend on these mods.
  out["mods"] = r.mods;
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

// ------------------------------------------------------------------------
// Beatmap
// ------------------------------------------------------------------------

struct Settings {
  // Wraps the C settings after every argument has been checked. Beatmap::settings is what fills
  // it, and the rating methods pass it on unchanged.
  quorl_settings s;
};

// Owns one C map handle and is what Python sees as quorl.Beatmap. Texts and base facts are copied
// out in the constructor and never change afterwards, so they are read without a lock. Whatever
// touches map_ later takes mutex_, and the rating methods also give up the GIL around the C call.
class Beatmap {
 public:
  explicit Beatmap(quorl_map* map) : map_(map) {
    // The index t serves as the C enumerator and as the position in texts_, has_text_ and
    // text_names, and the title to version getters rely on the same numbers 0 to 5. A new text has
    // to be added in all of these places.
    for (int t = 0; t < 6; ++t) {
      const char* text = quorl_map_text(map, static_cast<quorl_text>(t));
      // A missing text and an empty one are different: null leaves the flag false and becomes None
      // in Python, while an empty line gives an empty str.
      has_text_[t] = text != nullptr;
      if (text) texts_[t] = text;
    }
    // Mods 0 gives the facts at normal speed. The mutex is not needed yet, because no other thread
    // can know the object before its constructor has finished.
    quorl_map_get_info(map, 0, &info_);
  }
  // The handle is freed exactly once, here. That is why copying is deleted below: two objects
  // sharing one handle would free it twice.
  ~Beatmap() { quorl_map_free(map_); }
  Beatmap(const Beatmap&) = delete;
  Beatmap& operator=(const Beatmap&) = delete;

  static std::unique_ptr<Beatmap> from_path(const py::object& path,
                                            const py::object& mode) {
    // The mode is checked before the path is touched, so a bad mode raises ValueError or TypeError
    // and not an error about the file.
    int32_t m = mode_from(mode);
    // os.fsencode accepts str, bytes and os.PathLike and applies Python's file system encoding, so
    // a path means the same file here as it does for open(). Other types raise TypeError there.
    py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    std::string p = encoded;
    // The C call takes a zero-terminated path. An embedded zero would shorten it and could open a
    // different file from the one named.
    if (p.find('\0') != std::string::npos) {
      raise_value("path contains a zero byte");
    }
    quorl_map* map = nullptr;
    quorl_parse_error* error = nullptr;
    int rc;
    {
      // Reading and parsing run without the GIL, so other Python threads carry on. Only locals are
      // used inside the block: p is a C++ copy of the path, and no Python object may be touched
      // until the scope ends.
      py::gil_scoped_release unlocked;
      rc = quorl_map_open_file(p.c_str(), m, &map, &error);
    }
    // This stands outside the block because building the exception needs the GIL again.
    // raise_parse does not return and takes over error.
    if (rc < 0) raise_parse(rc, error);
    // The unique_ptr becomes the holder of the Python object, so the map lives as long as Python
    // refers to the Beatmap.
    return std::make_unique<Beatmap>(map);
  }

  static std::unique_ptr<Beatmap> from_bytes(const py::buffer& data,
                                             const py::object& mode) {
    int32_t m = mode_from(mode);
    // The buffer stays exported (a bytearray cannot be resized) while the
    // parser reads it without the GIL.
    py::buffer_info buf = data.request();
    // The parser gets one pointer and one length, so the bytes must lie in order without gaps. A
    // memoryview with a step, such as view[::2], has gaps and is refused.
    if (!PyBuffer_IsContiguous(buf.view(), 'C')) {
      raise_value("data must be a contiguous buffer");
    }
    // size counts items and itemsize their bytes, so an array of 10 four-byte items is read as 40
    // bytes.
    const size_t length = static_cast<size_t>(buf.size * buf.itemsize);
    static const char empty = 0;
    // An empty buffer may come with a null pointer, so the address of a static byte is passed
    // instead. With length 0 the byte is never part of the data, and the parser decides how to
    // report an empty map.
    const void* bytes = length ? buf.ptr : &empty;
    quorl_map* map = nullptr;
    quorl_parse_error* error = nullptr;
    int rc;
    {
      py::gil_scoped_release unlocked;
      rc = quorl_map_open_buffer(bytes, length, m, &map, &error);
    }
    if (rc < 0) raise_parse(rc, error);
    return std::make_unique<Beatmap>(map);
  }

  py::object text(int which) const {
    // which is not checked against the array size. The callers in this module pass constants or a
    // loop counter from 0 to 5.
    if (!has_text_[which]) return py::none();
    return decode(texts_[which].data(), texts_[which].size());
  }
  py::object text_bytes(int which) const {
    if (!has_text_[which]) return py::none();
    // The bytes are handed over undecoded, so a caller can apply another encoding where text()
    // would have put replacement characters.
    return py::bytes(texts_[which]);
  }
  // The reference points into the Beatmap and is valid only as long as it lives. The getters copy
  // single fields out of it before they return to Python.
  const quorl_map_info& facts() const { return info_; }

  MapInfo info(const py::object& mods) {
    MapInfo r{};
    // Converted before the lock is taken, so an invalid argument raises without making other
    // threads wait.
    r.mods = mods_from(mods);
    // Here the thread waits for the mutex while it holds the GIL. That cannot deadlock, because
    // the rating methods release the mutex before they take the GIL back and need nothing from
    // Python in between. Code that asks for the GIL while holding mutex_ would break this.
    std::lock_guard<std::mutex> lock(mutex_);
    quorl_map_get_info(map_, r.mods, &r.i);
    return r;
  }

  Settings settings(py::handle mods, py::handle ar, py::handle od,
                    py::handle cs, py::handle singletap_bpm,
                    py::handle passed_objects) const {
    Settings out;
    // Starts from the library's defaults, and arguments left at None do not touch them. Any new
    // field of the C struct therefore keeps its default until it is given an argument here.
    quorl_settings_init(&out.s);
    out.s.mods = mods_from(mods);
    if (auto v = real_from("ar", ar)) {
      // The flag is set together with the value, so an explicit ar=0 is an override and differs
      // from leaving ar out. Setting one without the other would lose that distinction.
      out.s.overrides |= QUORL_OVERRIDE_AR;
      out.s.ar = static_cast<float>(*v);
    }
    if (auto v = real_from("od", od)) {
      out.s.overrides |= QUORL_OVERRIDE_OD;
      out.s.od = static_cast<float>(*v);
    }
    if (auto v = real_from("cs", cs)) {
      out.s.overrides |= QUORL_OVERRIDE_CS;
      out.s.cs = static_cast<float>(*v);
    }
    // A base setting beyond float range would round to an infinity.
    if (!std::isfinite(out.s.ar) || !std::isfinite(out.s.od) ||
        !std::isfinite(out.s.cs)) {
      // real_from has only checked that the value is finite as a double. 1e39 passes there but
      // exceeds the largest float, about 3.4e38, and is caught after the conversion.
      raise_value("ar, od and cs must fit a float");
    }
    if (auto v = real_from("singletap_bpm", singletap_bpm)) {
      // The comparison is negated so that anything not above zero is refused, both 0 and negative
      // numbers. The value stays a double, unlike the three overrides above.
      if (!(*v > 0.0)) raise_value("singletap_bpm must be positive");
      out.s.overrides |= QUORL_OVERRIDE_SINGLETAP;
      out.s.singletap_bpm = *v;
    }
    // The lower bound is 1, so asking for zero objects is an error and not another way of saying
    // the whole map, which is expressed by None.
    if (auto v = int_from("passed_objects", passed_objects, 1, INT32_MAX)) {
      // Compared with the object count cached at construction, so no lock is needed. On a map with
      // 1200 objects 1200 is accepted and 1201 refused; on a map without objects any number is
      // refused.
      if (*v > info_.nobjects) {
        raise_value("passed_objects " + std::to_string(*v) +
                    " is above the map's " + std::to_string(info_.nobjects) +
                    " objects");
      }
      out.s.passed_objects = static_cast<int32_t>(*v);
    }
    return out;
  }

  quorl_play play(py::handle acc, py::handle n300, py::handle n100,
                  py::handle n50, py::handle misses, py::handle combo,
                  py::handle scorev) const {
    quorl_play p;
    // The library's defaults stand for "not given", so only arguments that differ from None are
    // written below. The C side can then derive what the caller left out.
    quorl_play_init(&p);
    auto a = real_from("acc", acc);
    // 65535 is the largest value of an unsigned 16-bit counter, the type in which the performance
    // formula holds its hit counts. A larger number is refused here instead of being wrapped on
    // the way there.
    auto c300 = int_from("n300", n300, 0, 65535);
    auto c100 = int_from("n100", n100, 0, 65535);
    auto c50 = int_from("n50", n50, 0, 65535);
    // The optionals are tested for presence and not for their value, so acc=98 with n100=0 is
    // refused too. misses is not part of the test and may accompany either form.
    if (a && (c300 || c100 || c50)) {
      raise_value("give either acc or the hit counts n300, n100, n50");
    }
    if (a) {
      // acc is a percentage, whereas the accuracy in the result is a fraction. An acc of 0.98 is
      // therefore accepted and means 0.98 percent.
      if (!(*a >= 0.0 && *a <= 100.0)) {
        raise_value("acc is a percentage from 0 to 100, got " + float_repr(*a));
      }
      p.use_accuracy = 1;
      p.accuracy_percent = *a;
    }
    if (c300) p.n300 = static_cast<int32_t>(*c300);
    if (c100) p.n100 = static_cast<int32_t>(*c100);
    if (c50) p.n50 = static_cast<int32_t>(*c50);
    if (auto m = int_from("misses", misses, 0, 65535)) {
      p.nmiss = static_cast<int32_t>(*m);
    }
    // An explicit 0 is a legal combo and is stored as such. Only None leaves the default in place.
    if (auto c = int_from("combo", combo, 0, INT32_MAX)) {
      p.combo = static_cast<int32_t>(*c);
    }
    if (auto v = int_from("scorev", scorev, 1, 2)) {
      p.score_version = static_cast<int32_t>(*v);
    }
    return p;
  }

  Difficulty difficulty(const Settings& s) {
    // The record is zeroed before the call, and the mods are stored beside it because they are
    // needed later for mods_str.
    Difficulty r{};
    r.mods = s.s.mods;
    int rc;
    {
      // The order of these two lines matters in both directions. The GIL is given up before
      // waiting for the mutex, and as destructors run in reverse, the mutex is released before the
      // GIL is requested again. Swapped, a thread could hold the mutex while waiting for the GIL
      // and block against one doing the opposite in info().
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      rc = quorl_map_difficulty(map_, &s.s, &r.d);
    }
    // Raising needs the GIL, so rc is carried out of the block and tested only here. Negative
    // codes are failures.
    if (rc < 0) raise_calculation(rc);
    return r;
  }

  Performance performance(const Settings& s, const quorl_play& p, bool if_fc) {
    Performance r{};
    r.mods = s.s.mods;
    int rc;
    {
      // Same order as in difficulty(): GIL released first, mutex second. s and p are plain C++
      // data, so they can be read without the GIL.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      // Both variants take the same settings and play and fill the same record, so the difference
      // between performance() and pp_if_fc() in Python comes down to this flag.
      rc = if_fc ? quorl_map_performance_if_fc(map_, &s.s, &p, &r.p)
                 : quorl_map_performance(map_, &s.s, &p, &r.p);
    }
    if (rc < 0) raise_calculation(rc);
    return r;
  }

  PPTable pp_table(const Settings& s, const quorl_play& p,
                   const py::object& mods, const py::object& acc) {
    PPTable t;
    // A str is iterable, so 'HD' would otherwise be read as the two entries 'H' and 'D'. An int,
    // which includes an int-based flag value, gets the same explanation instead of a bare "not
    // iterable".
    if (PyUnicode_Check(mods.ptr()) || PyLong_Check(mods.ptr())) {
      throw py::type_error(
          "pp_table's mods is a list of mods, e.g. "
          "['NM', 'HD']");
    }
    // Entries follow the rules of mods_from, so None is a valid row and means no mods. Repeated
    // sets are kept as separate rows.
    for (py::handle m : py::iter(mods)) t.mods.push_back(mods_from(m));
    if (PyUnicode_Check(acc.ptr())) {
      throw py::type_error("pp_table's acc is a list of percentages");
    }
    for (py::handle a : py::iter(acc)) {
      auto v = real_from("acc", a);
      // None is an absent value to real_from but has no meaning as a column, so it is refused
      // here.
      if (!v) throw py::type_error("acc must be a number, not None");
      if (!(*v >= 0.0 && *v <= 100.0)) {
        raise_value("acc is a percentage from 0 to 100, got " + float_repr(*v));
      }
      t.acc.push_back(*v);
    }
    // Bounds the work and the memory of one call. The largest table allowed has 4096 * 4096 =
    // 16777216 cells, which is 128 MiB of doubles.
    if (t.mods.size() > 4096 || t.acc.size() > 4096) {
      raise_value("a pp table has at most 4096 rows and 4096 columns");
    }
    // The full size is reserved before the call because the library writes rows times columns
    // cells through a bare pointer.
    t.pp.assign(t.mods.size() * t.acc.size(), 0.0);
    // An empty table still checks its settings; its output may not be null.
    double no_cells = 0.0;
    double* cells = t.pp.empty() ? &no_cells : t.pp.data();
    int rc;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      // The row mods are passed separately from the settings, whose own mods the Python binding
      // leaves at none. The vectors belong to this call alone, so they can be used without the
      // GIL.
      rc = quorl_map_pp_table(map_, &s.s, &p, t.mods.data(), t.mods.size(),
                              t.acc.data(), t.acc.size(), cells);
    }
    if (rc < 0) raise_calculation(rc);
    return t;
  }

  Strains strains(const Settings& s, const std::string& kind) {
    quorl_strain_kind k;
    // The kind is decided and checked before any lock is taken. Each branch either sets k or
    // raises, so k is never read uninitialised below.
    if (kind == "speed") {
      k = QUORL_STRAIN_SPEED;
    } else if (kind == "aim") {
      k = QUORL_STRAIN_AIM;
      // Tests the mode the map is played in and not the one in its file, so a standard map
      // converted to taiko is refused as well.
      if (info_.mode == QUORL_MODE_TAIKO) {
        raise_value("a taiko map has no aim strain (use kind='speed')");
      }
    } else {
      raise_value("kind must be 'speed' or 'aim', got '" + kind + "'");
    }
    std::vector<quorl_strain_point> points;
    int rc;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      const quorl_strain_point* p = nullptr;
      size_t n = 0;
      // The library returns a pointer to its own array along with the length. It is not freed
      // here.
      rc = quorl_map_strains(map_, &s.s, k, &p, &n);
      // The points are copied while the mutex is still held, because the array belongs to the map
      // and another thread may call into it as soon as the lock is gone. The test of n keeps a
      // possibly null pointer out of the pointer arithmetic.
      if (rc >= 0 && n) points.assign(p, p + n);
    }
    if (rc < 0) raise_calculation(rc);
    Strains out;
    out.kind = kind;
    out.mods = s.s.mods;
    const size_t n = points.size();
    // Everything from here on creates Python objects, so it has to stay after the unlocked block.
    // The points are already in a local vector, and the map is free for other threads in the
    // meantime.
    if (numpy_available()) {
      py::array_t<double> times(static_cast<py::ssize_t>(n));
      py::array_t<double> values(static_cast<py::ssize_t>(n));
      // Writing through the raw pointers avoids creating a Python float per value. Both arrays
      // were allocated with n elements, the same bound as the loop.
      double* t = times.mutable_data();
      double* v = values.mutable_data();
      for (size_t i = 0; i < n; ++i) {
        t[i] = points[i].time_ms;
        v[i] = points[i].strain;
      }
      out.times = std::move(times);
      out.values = std::move(values);
    } else {
      // The lists are created at their final length with empty slots. Each slot has to be filled
      // before the list reaches Python code, which the loop over the same n ensures.
      py::list times(n), values(n);
      for (size_t i = 0; i < n; ++i) {
        times[i] = py::float_(points[i].time_ms);
        values[i] = py::float_(points[i].strain);
      }
      out.times = std::move(times);
      out.values = std::move(values);
    }
    return out;
  }

  py::list warnings() {
    std::string text;
    {
      // Only the copy of the text is made under the lock. As in info(), the GIL is held while
      // waiting, which works because the rating methods let go of the mutex before they want the
      // GIL.
      std::lock_guard<std::mutex> lock(mutex_);
      size_t n = 0;
      const char* w = quorl_map_warnings(map_, &n);
      // A null text leaves the string empty, which split_lines turns into an empty list.
      if (w) text.assign(w, n);
    }
    return split_lines(text.data(), text.size());
  }

  void clear_warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    quorl_map_clear_warnings(map_);
  }

  static bool numpy_available() {
    // Looked up once: numpy is optional, and an import per call is slow.
    static int state = -1;
    // state is -1 before the first lookup and then 0 or 1 for good, so a failed import is
    // remembered too and numpy installed later is not noticed by the running process. The GIL must
    // be held, both for the import and because it guards this static.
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

 private:
  // Owned by this object and freed in the destructor. Once construction is over, it is to be used
  // only with mutex_ held.
  quorl_map* map_;
  std::mutex mutex_;
  // Copied once in the constructor and read without a lock afterwards. Updating it later would
  // need the mutex in facts(), settings() and strains() as well.
  quorl_map_info info_{};
  std::string texts_[6];
  bool has_text_[6] = {};
};

// Dict keys in the order of the text indices 0 to 5. They are matched by position only, so a
// reordering here would file texts under the wrong names.
const char* const text_names[] = {"title",          "title_unicode", "artist",
                                  "artist_unicode", "creator",       "version"};

py::dict beatmap_dict(const Beatmap& b) {
  py::dict out;
  // Texts that the map lacks appear as None, so the dict has the same keys for every map. Only
  // cached data is read here and no lock is taken.
  for (int t = 0; t < 6; ++t) out[text_names[t]] = b.text(t);
  const quorl_map_info& i = b.facts();
  out["mode"] = i.mode;
  out["num_objects"] = i.nobjects;
  out["num_circles"] = i.ncircles;
  out["num_sliders"] = i.nsliders;
  out["num_spinners"] = i.nspinners;
  // Same rule as in info_dict: a negative combo means there is none to give.
  out["max_combo"] = i.max_combo < 0 ? py::object(py::none())
                                     : py::object(py::int_(i.max_combo));
  out["ar"] = static_cast<double>(i.ar);
  out["od"] = static_cast<double>(i.od);
  out["cs"] = static_cast<double>(i.cs);
  out["hp"] = static_cast<double>(i.hp);
  out["length_ms"] = i.length_ms;
  out["bpm_main"] = i.bpm_main;
  return out;
}

// The keyword arguments of the rating methods, read straight from the
// call's keywords: the hot calls take two or three of a dozen, and
// matching only those keeps the cost of a call near the C call's.
struct RateArgs {
  // Handles are borrowed and hold no reference of their own. They point into the call's keyword
  // dict, so a RateArgs must not outlive the call that filled it.
  py::handle acc, n300, n100, n50, misses, combo, scorev;
  py::handle mods, ar, od, cs, singletap_bpm, passed_objects, kind;
};

// Walks over the keywords actually given and matches each one against a fixed table. play admits
// the arguments of a play and kind admits "kind"; with a flag at false, those names are reported
// as unexpected. function serves only to name the method in that message.
void read_keywords(const char* function, const py::kwargs& kw, bool play,
                   bool kind, RateArgs* out) {
  struct name_slot {
    const char* name;
    // A pointer to member lets one loop assign to any field of RateArgs, so a new keyword needs a
    // field and a table row but no further branch.
    py::handle RateArgs::*slot;
    bool is_play;
  };
  static const name_slot names[] = {
      {"mods", &RateArgs::mods, false},
      {"acc", &RateArgs::acc, true},
      {"misses", &RateArgs::misses, true},
      {"n100", &RateArgs::n100, true},
      {"n50", &RateArgs::n50, true},
      {"n300", &RateArgs::n300, true},
      {"combo", &RateArgs::combo, true},
      {"scorev", &RateArgs::scorev, true},
      {"ar", &RateArgs::ar, false},
      {"od", &RateArgs::od, false},
      {"cs", &RateArgs::cs, false},
      {"singletap_bpm", &RateArgs::singletap_bpm, false},
      {"passed_objects", &RateArgs::passed_objects, false},
  };
  // Default-constructed handles are null, which is not the same as None: is_none() is false for a
  // null handle, and the converters would go on to dereference it. Each slot is therefore set to
  // None before the keywords are read.
  for (const name_slot& n : names) out->*n.slot = Py_None;
  out->kind = Py_None;
  for (auto item : kw) {
    // The text is cached inside the key object, which the dict keeps alive, so the pointer stays
    // valid for this pass of the loop and needs no freeing.
    const char* key = PyUnicode_AsUTF8(item.first.ptr());
    if (!key) throw py::error_already_set();
    bool found = false;
    for (const name_slot& n : names) {
      // When play is false, a name such as "acc" is skipped even though it matches. No later row
      // has the same name, so it ends up in the TypeError below, just like a misspelt keyword.
      if (std::strcmp(key, n.name) != 0 || (n.is_play && !play)) continue;
      out->*n.slot = item.second;
      found = true;
      break;
    }
    if (!found && kind && std::strcmp(key, "kind") == 0) {
      out->kind = item.second;
      found = true;
    }
    if (!found) {
      throw py::type_error(std::string(function) +
                           "() got an unexpected keyword argument '" + key +
                           "'");
    }
  }
}

// The keyword arguments of the settings, shared by every rating method.
#define QUORL_SETTING_ARGS                                           \
  py::arg("ar") = py::none(), py::arg("od") = py::none(),            \
  py::arg("cs") = py::none(), py::arg("singletap_bpm") = py::none(), \
  py::arg("passed_objects") = py::none()

}  // namespace

// Runs once on import. The exception classes come first, since the raise helpers depend on them,
// followed by constants, functions and types. None of the types gets a constructor here, so Python
// obtains instances only from Beatmap.from_path, Beatmap.from_bytes and the methods of existing
// objects.
PYBIND11_MODULE(_quorl, m) {
  m.doc() =
      "Native core of quorl: star ratings and performance points of osu! "
      "beatmaps.";

  py::dict scope;
  // Classes take their __module__ from this name, so they present themselves as quorl.ParseError
  // and not as members of the native module.
  scope["__name__"] = "quorl";
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(exception_source, scope);
  // The names must match the classes in exception_source; one that is missing raises KeyError and
  // makes the import fail.
  for (const char* name : {"Error", "ParseError", "CalculationError"}) {
    m.attr(name) = scope[name];
  }
  g_error = scope["Error"].ptr();
  g_parse_error = scope["ParseError"].ptr();
  g_calculation_error = scope["CalculationError"].ptr();
  // ptr() returns a borrowed pointer and scope is released when this function ends. The extra
  // references keep the classes alive even if someone deletes the attributes from the module. They
  // are never given back.
  Py_INCREF(g_error);
  Py_INCREF(g_parse_error);
  Py_INCREF(g_calculation_error);

  m.attr("__version__") = quorl_version();
  m.attr("MODS_KNOWN") = QUORL_MOD_KNOWN;
  // The result codes are exported so that Python code can compare them with the code attribute of
  // a caught Error instead of writing out numbers.
  m.attr("E_MORE_DATA") = QUORL_E_MORE_DATA;
  m.attr("E_SYNTAX") = QUORL_E_SYNTAX;
  m.attr("E_TRUNCATED") = QUORL_E_TRUNCATED;
  m.attr("E_NOT_IMPLEMENTED") = QUORL_E_NOT_IMPLEMENTED;
  m.attr("E_IO") = QUORL_E_IO;
  m.attr("E_FORMAT") = QUORL_E_FORMAT;
  m.attr("E_OUT_OF_MEMORY") = QUORL_E_OUT_OF_MEMORY;

  m.def(
      "parse_mods", [](const py::object& mods) { return mods_from(mods); },
      py::arg("mods"),
      "The bitmask of mods given as a text ('HDDT', '+hddt', 'NM'), an int "
      "or quorl.Mods. ValueError names an unknown acronym.");
  m.def(
      "format_mods",
      [](const py::object& mods) { return format_mods(mods_from(mods)); },
      py::arg("mods"),
      "The acronyms of mods in display order, e.g. 'HDDT'; 'NM' for none.");

  // Only read-only properties are registered, which is what makes the record frozen. Float
  // settings are widened to double in the same way as in difficulty_fields, so attribute and dict
  // entry agree to the last bit.
  py::class_<Difficulty>(
      m, "Difficulty",
      "The difficulty of a map under one setting (frozen).\n\n"
      "ar, od, cs and hp are the settings after mods, as "
      "quorl's output gives them.")
      .def_property_readonly("stars",
                             [](const Difficulty& r) { return r.d.stars; })
      .def_property_readonly("aim_stars",
                             [](const Difficulty& r) { return r.d.aim_stars; })
      .def_property_readonly(
          "speed_stars", [](const Difficulty& r) { return r.d.speed_stars; })
      .def_property_readonly("nsingles",
                             [](const Difficulty& r) { return r.d.nsingles; })
      .def_property_readonly(
          "nsingles_threshold",
          [](const Difficulty& r) { return r.d.nsingles_threshold; })
      .def_property_readonly("max_combo",
                             [](const Difficulty& r) { return r.d.max_combo; })
      .def_property_readonly("num_objects",
                             [](const Difficulty& r) { return r.d.nobjects; })
      .def_property_readonly(
          "ar", [](const Difficulty& r) { return static_cast<double>(r.d.ar); })
      .def_property_readonly(
          "od", [](const Difficulty& r) { return static_cast<double>(r.d.od); })
      .def_property_readonly(
          "cs", [](const Difficulty& r) { return static_cast<double>(r.d.cs); })
      .def_property_readonly(
          "hp", [](const Difficulty& r) { return static_cast<double>(r.d.hp); })
      .def_property_readonly("speed_multiplier",
                             [](const Difficulty& r) {
                               return static_cast<double>(r.d.speed_multiplier);
                             })
      .def_property_readonly("hitwindow_300_ms",
                             [](const Difficulty& r) {
                               return static_cast<double>(r.d.hitwindow_300_ms);
                             })
      .def_property_readonly("mods", [](const Difficulty& r) { return r.mods; })
      .def_property_readonly(
          "mods_str", [](const Difficulty& r) { return format_mods(r.mods); })
      .def("to_dict", &difficulty_dict,
           "The fields as a dict, with the key names of quorl's JSON output.")
      .def("__repr__", [](const Difficulty& r) {
        // Builds the whole dict and prints a selection of it. The names listed have to be keys
        // written by difficulty_fields.
        return record_repr("Difficulty", difficulty_dict(r),
                           {"stars", "aim_stars", "speed_stars", "mods_str",
                            "max_combo", "ar", "od", "cs", "hp"});
      });

  // Read-only like Difficulty. Of the difficulty only stars is repeated as an attribute; the other
  // values are reached through the difficulty property or the merged dict of to_dict.
  py::class_<Performance>(m, "Performance",
                          "The performance points of one play (frozen).")
      .def_property_readonly("pp", [](const Performance& r) { return r.p.pp; })
      .def_property_readonly("aim_pp",
                             [](const Performance& r) { return r.p.aim_pp; })
      .def_property_readonly("speed_pp",
                             [](const Performance& r) { return r.p.speed_pp; })
      .def_property_readonly("acc_pp",
                             [](const Performance& r) { return r.p.acc_pp; })
      .def_property_readonly(
          "accuracy", [](const Performance& r) { return r.p.accuracy; },
          "The play's accuracy as a fraction, 0 to 1.")
      .def_property_readonly("n300",
                             [](const Performance& r) { return r.p.n300; })
      .def_property_readonly("n100",
                             [](const Performance& r) { return r.p.n100; })
      .def_property_readonly("n50",
                             [](const Performance& r) { return r.p.n50; })
      .def_property_readonly("misses",
                             [](const Performance& r) { return r.p.nmiss; })
      .def_property_readonly("combo",
                             [](const Performance& r) { return r.p.combo; })
      .def_property_readonly("max_combo",
                             [](const Performance& r) { return r.p.max_combo; })
      .def_property_readonly(
          "score_version",
          [](const Performance& r) { return r.p.score_version; })
      .def_property_readonly("mods",
                             [](const Performance& r) { return r.mods; })
      .def_property_readonly(
          "mods_str", [](const Performance& r) { return format_mods(r.mods); })
      .def_property_readonly(
          "stars", [](const Performance& r) { return r.p.difficulty.stars; })
      .def_property_readonly(
          "difficulty",
          [](const Performance& r) {
            // Returns a new, independent copy on each access, carrying the same mods so that its
            // mods_str agrees with the one of the Performance.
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

  // Each QUORL_INFO_FIELD expands to one read-only property chained onto this expression, with r
  // naming the MapInfo inside expr. The macro is undefined right after the last field, as it makes
  // sense only within this chain.
  py::class_<MapInfo>(m, "MapInfo",
                      "The map's facts, and its length and beats per minute "
                      "under the clock rate of some mods (frozen).")
#define QUORL_INFO_FIELD(name, expr) \
  .def_property_readonly(name, [](const MapInfo& r) { return expr; })
      QUORL_INFO_FIELD("mode", r.i.mode) QUORL_INFO_FIELD(
          "file_mode", r.i.file_mode) QUORL_INFO_FIELD("format_version",
                                                       r.i.format_version)
          QUORL_INFO_FIELD("num_objects", r.i.nobjects) QUORL_INFO_FIELD(
              "num_circles", r.i.ncircles) QUORL_INFO_FIELD("num_sliders",
                                                            r.i.nsliders)
              QUORL_INFO_FIELD("num_spinners", r.i.nspinners) QUORL_INFO_FIELD(
                  "num_timing_points",
                  r.i.ntiming_points) QUORL_INFO_FIELD("max_combo",
                                                       r.i.max_combo < 0
                                                           ? py::object(
                                                                 py::none())
                                                           : py::object(py::int_(
                                                                 r.i.max_combo)))
                  QUORL_INFO_FIELD("ar", static_cast<double>(r.i.ar)) QUORL_INFO_FIELD(
                      "od",
                      static_cast<double>(
                          r.i.od)) QUORL_INFO_FIELD("cs",
                                                    static_cast<double>(r.i.cs))
                      QUORL_INFO_FIELD(
                          "hp",
                          static_cast<double>(
                              r.i.hp)) QUORL_INFO_FIELD("slider_multiplier",
                                                        static_cast<double>(
                                                            r.i.slider_multiplier))
                          QUORL_INFO_FIELD(
                              "slider_tick_rate",
                              static_cast<double>(r.i.slider_tick_rate))
                              QUORL_INFO_FIELD("first_object_ms", r.i.first_object_ms) QUORL_INFO_FIELD(
                                  "last_object_ms",
                                  r.i.last_object_ms)
                                  QUORL_INFO_FIELD("length_ms", r.i.length_ms) QUORL_INFO_FIELD(
                                      "bpm_min",
                                      r.i.bpm_min) QUORL_INFO_FIELD("bpm_max", r.i.bpm_max)
                                      QUORL_INFO_FIELD(
                                          "bpm_main",
                                          r.i.bpm_main) QUORL_INFO_FIELD("mods",
                                                                         r
                                                                             .mods)
                                          QUORL_INFO_FIELD("rate", r.i.rate)
                                              QUORL_INFO_FIELD(
                                                  "rate_length_ms",
                                                  r.i.rate_length_ms)
                                                  QUORL_INFO_FIELD(
                                                      "rate_bpm_min",
                                                      r.i.rate_bpm_min)
                                                      QUORL_INFO_FIELD(
                                                          "rate_bpm_max",
                                                          r.i.rate_bpm_max)
                                                          QUORL_INFO_FIELD(
                                                              "rate_bpm_main",
                                                              r.i.rate_bpm_main)
#undef QUORL_INFO_FIELD
                                                              .def("to_dict",
                                                                   &info_dict,
                                                                   "The fields "
                                                                   "as a dict.")
                                                              .def(
                                                                  "__repr__",
                                                                  [](const MapInfo&
                                                                         r) {
                                                                    // The keys must be ones that info_dict writes. rate
                                                                    // is included because it tells which clock rate the
                                                                    // mods gave, while length_ms and bpm_main are the
                                                                    // values at normal speed.
                                                                    return record_repr(
                                                                        "MapInf"
                                                                        "o",
                                                                        info_dict(
                                                                            r),
                                                                        {"mode",
                                                                         "num_"
                                                                         "objec"
                                                                         "ts",
                                                                         "max_"
                                                                         "comb"
                                                                         "o",
                                                                         "lengt"
                                                                         "h_ms",
                                                                         "bpm_"
                                                                         "main",
                                                                         "rat"
                                                                         "e"});
                                                                  });

  // A copy of the finished cells with its row and column labels, so lookups never go back to the
  // map or its lock.
  py::class_<PPTable>(m, "PPTable",
                      "pp for each mods set (rows) and accuracy (columns), "
                      "frozen. table['HD', 98] or table[1][2] gives a cell.")
      .def_property_readonly("mods",
                             [](const PPTable& t) {
                               // Rows are labelled with the formatted text and not the bitmask, in
                               // row order and with repeated sets included.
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
            // The number of columns is the stride of the flat array. With four accuracies, row 1
            // and column 2 is cell 1 * 4 + 2 = 6.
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
             // A pair is looked up by its labels, and any other key is taken as a row number. A
             // tuple of another length thus reaches int_from and raises TypeError.
             if (PyTuple_Check(key.ptr()) && py::len(key) == 2) {
               py::tuple k = key;
               uint32_t mods = mods_from(k[0]);
               auto acc = real_from("acc", k[1]);
               for (size_t i = 0; i < t.mods.size(); ++i) {
                 for (size_t j = 0; j < nacc; ++j) {
                   // Mods are compared as bitmasks, so the spelling of the key does not matter.
                   // The accuracy must be the identical double: 98 finds a column given as 98.0,
                   // but there is no search for the nearest one. With repeated labels the first
                   // match is returned.
                   if (t.mods[i] == mods && acc && t.acc[j] == *acc) {
                     return py::float_(t.pp[i * nacc + j]);
                   }
                 }
               }
               // Reached when the pair names no cell, which includes None as the accuracy, since
               // the empty optional matches nothing.
               throw py::key_error(py::repr(key).cast<std::string>());
             }
             // Accepts -rows to rows - 1, following Python's negative indices. For a table without
             // rows the bounds are 0 and -1, so no index is accepted.
             auto i = int_from("row", key, -static_cast<int64_t>(t.mods.size()),
                               static_cast<int64_t>(t.mods.size()) - 1);
             if (!i) throw py::type_error("a row index or (mods, acc)");
             // Adding the row count to a negative index makes it count from the end: with 3 rows,
             // -1 becomes 2. The range check above guarantees that the result is not negative
             // before the cast.
             size_t row = static_cast<size_t>(
                 *i < 0 ? *i + static_cast<int64_t>(t.mods.size()) : *i);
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
              // Accuracy columns are keyed by float, so a repeated accuracy keeps its last value.
              // A lookup by label with table[mods, acc] returns the first one instead.
              for (size_t j = 0; j < nacc; ++j)
                row[py::float_(t.acc[j])] = t.pp[i * nacc + j];
              out[py::str(format_mods(t.mods[i]))] = row;
            }
            return out;
          },
          "{mods_str: {acc: pp}}.")
      .def("__repr__", [](const PPTable& t) {
        // Lists the cells row by row. An accuracy of 98 with 123.456 pp is written as
        // "98.0%=123.46".
        std::string out = "PPTable(";
        const size_t nacc = t.acc.size();
        for (size_t i = 0; i < t.mods.size(); ++i) {
          if (i) out += ", ";
          out += format_mods(t.mods[i]) + ": [";
          for (size_t j = 0; j < nacc; ++j) {
            if (j) out += ", ";
            // A fixed buffer is enough for ordinary values, and snprintf is told its size, so an
            // extremely large pp is cut short instead of running past the end.
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%%=%.2f",
                          float_repr(t.acc[j]).c_str(), t.pp[i * nacc + j]);
            out += cell;
          }
          out += "]";
        }
        return out + ")";
      });

  // Handing out times and values returns the stored objects themselves, so a numpy array or list
  // obtained here is shared with the Strains and not copied.
  py::class_<Strains>(m, "Strains",
                      "A strain timeline: section start times (map ms) and "
                      "peaks, as numpy arrays when numpy is importable, "
                      "lists otherwise. Unpacks as (times, values).")
      .def_property_readonly("kind", [](const Strains& s) { return s.kind; })
      .def_property_readonly("mods", [](const Strains& s) { return s.mods; })
      .def_property_readonly("times", [](const Strains& s) { return s.times; })
      .def_property_readonly("values",
                             [](const Strains& s) { return s.values; })
      .def("__len__", [](const Strains& s) { return py::len(s.times); })
      .def("__iter__",
           [](const Strains& s) {
             // Iterating yields exactly two items, the times and the values, which is what makes
             // "times, values = strains" work. len() in contrast counts the points, so the two
             // deliberately do not agree.
             return py::iter(py::make_tuple(s.times, s.values));
           })
      .def("__repr__", [](const Strains& s) {
        // The number of points is taken from times, which has the same length as values.
        return "Strains(kind='" + s.kind + "', mods_str='" +
               format_mods(s.mods) +
               "', points=" + std::to_string(py::len(s.times)) + ")";
      });

  // The bindings below turn Python arguments into settings and a play first and call the C library
  // afterwards, so a bad argument raises before the map's lock is taken. Fact getters read the
  // cached copy, with QUORL_FACT generating one property per field.
  py::class_<Beatmap>(
      m, "Beatmap", R"doc(A parsed .osu beatmap, rated for any number of plays.

Open one with Beatmap.from_path(path) or Beatmap.from_bytes(data); a map that
cannot be read raises quorl.ParseError. The difficulty of each distinct
setting (mods, ar/od/cs overrides, singletap bpm, passed objects) is computed
once and reused, so rating many plays of one map is cheap.

Every method releases the GIL while it computes and may be called from
several threads at once (calls on the same map take turns).

Mods are given as a text ("HDDT", "+HDDT", "NM"), an int bitmask or a
quorl.Mods flag. Numbers equal those of quorl's JSON output to the bit.)doc")
      .def_static("from_path", &Beatmap::from_path, py::arg("path"),
                  py::arg("mode") = py::none(),
                  "Parses the .osu file at path (str, bytes or os.PathLike). "
                  "mode: None (the map's own), 0/'standard' or 1/'taiko' "
                  "(play a standard map converted to taiko).")
      .def_static("from_bytes", &Beatmap::from_bytes, py::arg("data"),
                  py::arg("mode") = py::none(),
                  "Parses the bytes of a .osu file (bytes, bytearray, "
                  "memoryview). mode as for from_path.")
      .def_property_readonly(
          "title", [](const Beatmap& b) { return b.text(0); },
          "Metadata texts are str (UTF-8, invalid bytes replaced) "
          "or None when the map lacks the line; the *_bytes "
          "attributes hold the raw bytes.")
      .def_property_readonly("title_unicode",
                             [](const Beatmap& b) { return b.text(1); })
      .def_property_readonly("artist",
                             [](const Beatmap& b) { return b.text(2); })
      .def_property_readonly("artist_unicode",
                             [](const Beatmap& b) { return b.text(3); })
      .def_property_readonly("creator",
                             [](const Beatmap& b) { return b.text(4); })
      .def_property_readonly(
          "version", [](const Beatmap& b) { return b.text(5); },
          "The difficulty name.")
      .def_property_readonly("title_bytes",
                             [](const Beatmap& b) { return b.text_bytes(0); })
      .def_property_readonly("title_unicode_bytes",
                             [](const Beatmap& b) { return b.text_bytes(1); })
      .def_property_readonly("artist_bytes",
                             [](const Beatmap& b) { return b.text_bytes(2); })
      .def_property_readonly("artist_unicode_bytes",
                             [](const Beatmap& b) { return b.text_bytes(3); })
      .def_property_readonly("creator_bytes",
                             [](const Beatmap& b) { return b.text_bytes(4); })
      .def_property_readonly("version_bytes",
                             [](const Beatmap& b) { return b.text_bytes(5); })
#define QUORL_FACT(name, expr, doc)          \
  .def_property_readonly(                    \
      name,                                  \
      [](const Beatmap& b) {                 \
        const quorl_map_info& i = b.facts(); \
        return expr;                         \
      },                                     \
      doc)
          QUORL_FACT("mode", i.mode,
                     "The game mode the map is played in (0 standard, 1 "
                     "taiko).") QUORL_FACT("file_mode", i.file_mode,
                                           "The map's own Mode line (0 when "
                                           "absent).")
              QUORL_FACT(
                  "format_version", i.format_version,
                  "The 'osu file format v' number.") QUORL_FACT("num_objects",
                                                                i.nobjects,
                                                                "Hit objects "
                                                                "stored.")
                  QUORL_FACT("num_circles", i.ncircles, "") QUORL_FACT(
                      "num_sliders", i.nsliders,
                      "") QUORL_FACT("num_spinners", i.nspinners,
                                     "") QUORL_FACT("num_timing_points",
                                                    i.ntiming_points, "")
                      QUORL_FACT(
                          "max_combo",
                          i.max_combo < 0 ? py::object(py::none())
                                          : py::object(py::int_(i.max_combo)),
                          "The map's maximum combo, or None when it has none "
                          "to give.") QUORL_FACT("ar",
                                                 static_cast<double>(i.ar),
                                                 "Base settings, before mods.")
                          QUORL_FACT("od", static_cast<double>(i.od),
                                     "") QUORL_FACT("cs",
                                                    static_cast<double>(i.cs),
                                                    "")
                              QUORL_FACT("hp", static_cast<double>(i.hp), "")
                                  QUORL_FACT(
                                      "slider_multiplier",
                                      static_cast<double>(i.slider_multiplier),
                                      "") QUORL_FACT("slider_tick_rate",
                                                     static_cast<double>(
                                                         i.slider_tick_rate),
                                                     "")
                                      QUORL_FACT(
                                          "first_object_ms", i.first_object_ms,
                                          "") QUORL_FACT("last_object_ms",
                                                         i.last_object_ms, "")
                                          QUORL_FACT("length_ms", i.length_ms,
                                                     "Last minus first object "
                                                     "time, at rate 1.")
                                              QUORL_FACT(
                                                  "bpm_min", i.bpm_min,
                                                  "") QUORL_FACT("bpm_max",
                                                                 i.bpm_max, "")
                                                  QUORL_FACT(
                                                      "bpm_main", i.bpm_main,
                                                      "The bpm that lasts "
                                                      "longest, at rate 1.")
#undef QUORL_FACT
      .def("info", &Beatmap::info, py::arg("mods") = py::none(),
           "The map's facts, with length and bpm under the clock rate of mods.")
      .def(
          "difficulty",
          [](Beatmap& b, const py::object& mods, const py::object& ar,
             const py::object& od, const py::object& cs,
             const py::object& singletap_bpm, const py::object& passed) {
            // All arguments are converted by settings() before the rating starts. Parameters after
            // mods are keyword-only, so their order here is not visible to callers.
            return b.difficulty(
                b.settings(mods, ar, od, cs, singletap_bpm, passed));
          },
          py::arg("mods") = py::none(), py::kw_only(), QUORL_SETTING_ARGS,
          "The Difficulty under mods, with base ar/od/cs overrides, the "
          "singletap bpm (240 by default) and, for a failed play, only the "
          "first passed_objects objects.")
      .def(
          "performance",
          [](Beatmap& b, const py::kwargs& kw) {
            // a only borrows from kw, which lives until this lambda returns. s and p hold plain
            // values, so nothing refers to the keywords by the time the GIL is released.
            RateArgs a;
            // The flags admit the arguments of a play and leave out "kind", so
            // performance(kind=...) is refused as an unexpected keyword.
            read_keywords("performance", kw, true, false, &a);
            // The settings are checked before the play, so if both contain an error, the one in
            // the settings is raised.
            Settings s = b.settings(a.mods, a.ar, a.od, a.cs, a.singletap_bpm,
                                    a.passed_objects);
            quorl_play p = b.play(a.acc, a.n300, a.n100, a.n50, a.misses,
                                  a.combo, a.scorev);
            return b.performance(s, p, false);
          },
          "The Performance of a play: acc (a percentage, counts derived as "
          "quorl does for '98%') or the hit counts n300/n100/n50 (n300 "
          "defaults to the remaining objects), misses, combo (None: full "
          "combo less the misses), scorev 1 or 2, and the settings as for "
          "difficulty().")
      .def(
          "pp_if_fc",
          [](Beatmap& b, const py::kwargs& kw) {
            RateArgs a;
            // Accepts the same keywords as performance(), so one set of arguments can be given to
            // both methods. Only the name in the error message differs.
            read_keywords("pp_if_fc", kw, true, false, &a);
            Settings s = b.settings(a.mods, a.ar, a.od, a.cs, a.singletap_bpm,
                                    a.passed_objects);
            quorl_play p = b.play(a.acc, a.n300, a.n100, a.n50, a.misses,
                                  a.combo, a.scorev);
            // The play is passed on as given, misses and combo included. Turning it into a full
            // combo is left to the library call that this flag selects.
            return b.performance(s, p, true);
          },
          "The same play as performance() with its misses turned into 300s "
          "and a full combo.")
      .def(
          "pp_table",
          [](Beatmap& b, const py::object& mods, const py::object& acc,
             const py::object& misses, const py::object& combo,
             const py::object& scorev, const py::object& ar,
             const py::object& od, const py::object& cs,
             const py::object& singletap_bpm, const py::object& passed) {
            // Mods are left at none here because each row brings its own, and the remaining
            // settings apply to the whole table.
            Settings s =
                b.settings(py::none(), ar, od, cs, singletap_bpm, passed);
            // The accuracy and the hit counts are passed as None, since the columns supply the
            // accuracy. misses, combo and scorev are the same for every cell.
            quorl_play p = b.play(py::none(), py::none(), py::none(),
                                  py::none(), misses, combo, scorev);
            return b.pp_table(s, p, mods, acc);
          },
          py::arg("mods") = py::make_tuple("NM", "HD", "HR", "DT"),
          py::arg("acc") = py::make_tuple(95, 98, 99, 100), py::kw_only(),
          py::arg("misses") = 0, py::arg("combo") = py::none(),
          py::arg("scorev") = 1, QUORL_SETTING_ARGS,
          "A PPTable: the pp for each mods set and accuracy percentage, "
          "with one difficulty run per mods set.")
      .def(
          "strains",
          [](Beatmap& b, const py::object& mods, const std::string& kind,
             const py::object& ar, const py::object& od, const py::object& cs,
             const py::object& singletap_bpm, const py::object& passed) {
            // The settings are converted before kind is examined, so an invalid setting is
            // reported first.
            return b.strains(
                b.settings(mods, ar, od, cs, singletap_bpm, passed), kind);
          },
          py::arg("mods") = py::none(), py::kw_only(),
          py::arg("kind") = "speed", QUORL_SETTING_ARGS,
          "The strain timeline of kind 'speed' (in taiko its one strain) or "
          "'aim': one point per 400 ms section of real time, its start in "
          "map ms and its peak strain. Returns Strains (times, values).")
      .def_property_readonly("warnings", &Beatmap::warnings,
                             "The warnings collected since the map was opened "
                             "or clear_warnings() was called, one str each, "
                             "with the texts quorl prints on stderr.")
      .def("clear_warnings", &Beatmap::clear_warnings)
      .def("to_dict", &beatmap_dict,
           "Metadata and facts as a dict, with the key names of quorl's JSON "
           "output where they exist.")
      .def("__repr__", [](const Beatmap& b) {
        // Metadata goes through the lossy text form, and "?" stands in for a missing line, so the
        // repr works for a map without any metadata.
        auto show = [&](int t) {
          py::object v = b.text(t);
          return v.is_none() ? std::string("?") : v.cast<std::string>();
        };
        // The indices are artist (2), title (0) and version (5), giving a text such as
        // <quorl.Beatmap Artist - Title [Hard], 500 objects>. The count is the cached number of
        // stored objects.
        return "<quorl.Beatmap " + show(2) + " - " + show(0) + " [" + show(5) +
               "], " + std::to_string(b.facts().nobjects) + " objects>";
      });
}
