# Entry points: make run, make test, make bench, make fuzz, make format, make clean.

NPROC := $(shell nproc)
CMAKE_CONFIGURE := cmake -S . -G Ninja

.PHONY: run test bench format fuzz fuzz-xml fuzz-inflate fuzz-der fuzz-sms fuzz-pidf fuzz-sdp fuzz-sip-reader fuzz-sip-grammar fuzz-sip-writer fuzz-address fuzz-ice clean deps fuzz-deps release

deps:
	bash scripts/install-deps

fuzz-deps:
	bash scripts/install-deps fuzz

# A folder is configured once; after that its build re-runs cmake when needed.
build/test/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=address,undefined

build/tsan/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=thread -DQOR_TEST_SET=concurrency

build/release/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=Release -DQOR_SANITIZE= -DQOR_TEST_SET=none

build/fuzz/build.ninja: | fuzz-deps
	cmake -S fuzz -G Ninja -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14

# The ASan/UBSan run comes last so that its summary closes the output.
test: | deps build/tsan/build.ninja build/test/build.ninja
	cmake --build build/tsan -j$(NPROC)
	ctest --test-dir build/tsan --output-on-failure --no-label-summary -j$(NPROC)
	cmake --build build/test -j$(NPROC)
	ctest --test-dir build/test --output-on-failure --no-label-summary --no-tests=error -j$(NPROC)

release: | deps build/release/build.ninja
	cmake --build build/release -j$(NPROC)

run: release
	build/release/softphone_gui/softphone

bench: release
	@if [ -x build/release/bench/qor_bench ]; then \
		build/release/bench/qor_bench; \
	else \
		echo "No benchmarks yet: bench/ has no sources."; \
	fi

# The fuzzers, one after the other; their corpora stay in build/fuzz between runs. Not part of test.
fuzz: fuzz-xml fuzz-inflate fuzz-der fuzz-sms fuzz-pidf fuzz-sdp fuzz-sip-reader fuzz-sip-grammar fuzz-sip-writer fuzz-address fuzz-ice

# The XML fuzzer runs for five minutes.
fuzz-xml: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/corpus
	build/fuzz/qor_xml_fuzz -max_total_time=300 -dict=fuzz/qor_xml.dict build/fuzz/corpus

# The decoder against zlib for ten minutes, seeded with raw streams of every level and strategy.
fuzz-inflate: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/inflate_corpus
	/usr/bin/python3 fuzz/inflate_seeds.py build/fuzz/inflate_corpus
	build/fuzz/qor_inflate_fuzz -max_total_time=600 -max_len=65536 build/fuzz/inflate_corpus

# The certificate, key, name, signature and curve readers for five minutes, seeded with the system's CA
# bundle and with explicit curve parameters and keys made by openssl. An input that takes ten seconds hangs.
fuzz-der: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/der_corpus
	awk '/-----BEGIN CERTIFICATE-----/{n++; f=sprintf("build/fuzz/der_corpus/cert%03d.pem", n)} f{print > f} /-----END CERTIFICATE-----/{close(f); f=""}' /etc/ssl/certs/ca-certificates.crt
	openssl ecparam -name prime256v1 -param_enc explicit -outform DER -out build/fuzz/der_corpus/explicit_p256.der
	openssl ecparam -name secp112r2 -param_enc explicit -outform DER -out build/fuzz/der_corpus/explicit_secp112r2.der
	openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -pkeyopt ec_param_enc:explicit -outform DER -out build/fuzz/der_corpus/pkcs8_explicit.der
	openssl pkey -inform DER -in build/fuzz/der_corpus/pkcs8_explicit.der -pubout -outform DER -out build/fuzz/der_corpus/spki_explicit.der
	build/fuzz/qor_der_fuzz -max_total_time=300 -timeout=10 build/fuzz/der_corpus

# The SMS relay, transfer and text codecs for ten minutes, seeded with incoming units and texts.
fuzz-sms: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/sms_corpus
	/usr/bin/python3 fuzz/sms_seeds.py build/fuzz/sms_corpus
	build/fuzz/qor_sms_fuzz -max_total_time=600 -max_len=1024 build/fuzz/sms_corpus

# The presence document reader and writer for ten minutes, seeded with documents of the kinds peers send.
fuzz-pidf: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/pidf_corpus
	cp fuzz/pidf_seeds/*.xml build/fuzz/pidf_corpus/
	build/fuzz/qor_pidf_fuzz -max_total_time=600 -max_len=16384 -dict=fuzz/qor_pidf.dict build/fuzz/pidf_corpus

# The SDP reader and writer for ten minutes, seeded with the test descriptions.
fuzz-sdp: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/sdp_corpus
	cp qor/tests/data/sdp/*.sdp build/fuzz/sdp_corpus/
	build/fuzz/qor_sdp_fuzz -max_total_time=600 -dict=fuzz/qor_sdp.dict build/fuzz/sdp_corpus

# The SIP reader, whole and in chunks, in both framings, for ten minutes, seeded with the SIP corpus.
fuzz-sip-reader: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/sip_reader_corpus
	for f in qor/tests/data/sip/*.sip; do { printf '\001\007\040\377'; cat "$$f"; } > build/fuzz/sip_reader_corpus/$$(basename "$$f"); done
	build/fuzz/qor_sip_reader_fuzz -max_total_time=600 -max_len=65536 build/fuzz/sip_reader_corpus

# The SIP grammars and the URI parser for ten minutes; the first byte of an input picks the grammar.
fuzz-sip-grammar: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/sip_grammar_corpus
	printf '\005SIPS:bob:@[2001:db8::1]:5061;lr?subject=hi&x=' > build/fuzz/sip_grammar_corpus/sip
	printf '\002tel:+1-212-555-0101;phone-context=+1' > build/fuzz/sip_grammar_corpus/tel
	printf '\003SIP/2.0/UDP [::1]:5060;branch=z9hG4bK1;received="x", SIP/2.0/TCP h' > build/fuzz/sip_grammar_corpus/via
	printf '\004"A \\"q\\"" <sip:a@b;lr>;tag=1, Bob <sip:b@c>, sip:c@d ;expires=60' > build/fuzz/sip_grammar_corpus/address
	build/fuzz/qor_sip_grammar_fuzz -max_total_time=600 -max_len=65536 build/fuzz/sip_grammar_corpus

# The SIP writer over what the reader makes of the input, for ten minutes, seeded with the SIP corpus and the
# RFC 4475 torture messages.
fuzz-sip-writer: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/sip_writer_corpus
	cp qor/tests/data/sip/*.sip qor/tests/data/sip/rfc4475/*.dat build/fuzz/sip_writer_corpus/
	build/fuzz/qor_sip_writer_fuzz -max_total_time=600 -max_len=65536 build/fuzz/sip_writer_corpus
# The address parsers against glibc's inet_aton and inet_pton for five minutes, seeded with one text of each form.
fuzz-address: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/address_corpus
	cd build/fuzz/address_corpus && i=0 && for text in 192.0.2.1 127.1 0x7f.1 010.0.0.1 1.2.3. 4294967295 '[::1]:5060' \
		fe80::1 ::ffff:1.2.3.4 1:2:3:4:5:6:7:8 2001:db8::c000:aa host:5060 '+1.-0.0x0.00'; do \
		i=$$((i + 1)); printf '%s' "$$text" > seed$$i; done
	build/fuzz/qor_address_fuzz -max_total_time=300 -max_len=64 -dict=fuzz/qor_address.dict build/fuzz/address_corpus
# The payload formats, ICE records, check lists and dumps on a peer's SDP for ten minutes, seeded with the test
# descriptions and descriptions full of candidates and redundant formats.
fuzz-ice: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)
	mkdir -p build/fuzz/ice_corpus
	cp qor/tests/data/sdp/*.sdp fuzz/ice_seeds/*.sdp build/fuzz/ice_corpus/
	build/fuzz/qor_ice_fuzz -max_total_time=600 -dict=fuzz/qor_ice.dict build/fuzz/ice_corpus

# Lays out every C++ file as .clang-format says; make test checks it.
format: | deps
	/usr/bin/python3 scripts/format.py

clean:
	rm -rf build
