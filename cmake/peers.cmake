# Peer libraries: test oracles and benchmark baselines only, never linked into the library.
# Each found one becomes an imported target peer::<name>.
function(keldc_find_peer name lib header)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_library(KELDC_PEER_${name}_LIB NAMES ${lib})
  find_path(KELDC_PEER_${name}_INC NAMES ${header})
  if(KELDC_PEER_${name}_LIB AND KELDC_PEER_${name}_INC)
    add_library(peer::${name} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(peer::${name} PROPERTIES IMPORTED_LOCATION ${KELDC_PEER_${name}_LIB}
                          INTERFACE_INCLUDE_DIRECTORIES ${KELDC_PEER_${name}_INC})
  endif()
endfunction()

keldc_find_peer(zlib z zlib.h)
keldc_find_peer(deflate deflate libdeflate.h)
keldc_find_peer(isal isal isa-l.h)
keldc_find_peer(lz4 lz4 lz4.h)
keldc_find_peer(lzo2 lzo2 lzo/lzo1x.h)
keldc_find_peer(bz2 bz2 bzlib.h)
keldc_find_peer(zfp zfp zfp.h)
keldc_find_peer(zstd zstd zstd.h)
keldc_find_peer(xxhash xxhash xxhash.h)
