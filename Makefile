# make run   installs what is missing, builds, starts the program
# make test  the same, then every test suite (CI also runs them under ASan + UBSan)
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DSEALBOOK_WERROR=ON -DSEALBOOK_LINE_TABLES=ON
endif

SETUP_STAMP := $(BUILD)/.setup-done
SETUP_INPUTS := scripts/setup $(wildcard ui/package-lock.json tests/e2e/package-lock.json)

.PHONY: all build run test test-asan bench fuzz fuzz-build clean

all: build

$(SETUP_STAMP): $(SETUP_INPUTS)
	bash scripts/setup
	@mkdir -p $(BUILD) && touch $@

build: $(SETUP_STAMP)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/sealbook ]; then $(BUILD)/sealbook; \
	else echo "make run: this build has no desktop program yet (see README)"; exit 1; fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=3
ifeq ($(CI),true)
	$(MAKE) test-asan
endif

# intercept_tls_get_addr=0: LeakSanitizer's own walk of dynamic TLS at exit crashes on threads
# that Tesseract and OpenMP left with odd TLS bounds; leaks are still checked.
test-asan: $(SETUP_STAMP)
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEALBOOK_SANITIZE=ON \
	  -DSEALBOOK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/tests/ubsan.supp \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -LE page

# libFuzzer targets (clang, ASan + UBSan); each runs FUZZ_SECONDS on its kept corpus.
fuzz-build: $(SETUP_STAMP)
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSEALBOOK_FUZZ=ON -DSEALBOOK_BUILD_TESTS=OFF -DSEALBOOK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	bash scripts/fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
