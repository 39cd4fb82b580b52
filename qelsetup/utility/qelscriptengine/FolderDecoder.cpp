#include "FolderDecoder.h"

#include <7zCrc.h>
#include <Bcj2.h>
#include <Bra.h>
#include <Lzma2Dec.h>
#include <LzmaDec.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr UInt32 kMethodCopy = 0;
constexpr UInt32 kMethodLzma = 0x030101;
constexpr UInt32 kMethodLzma2 = 0x21;
constexpr UInt32 kMethodBcj = 0x03030103;
constexpr UInt32 kMethodArm = 0x03030501;
constexpr UInt32 kMethodBcj2 = 0x0303011B;
constexpr size_t kLookAhead = 1 << 18;

bool IsMainCoder(const CSzCoderInfo& coder)
{
    return coder.NumStreams == 1 &&
           (coder.MethodID == kMethodCopy || coder.MethodID == kMethodLzma || coder.MethodID == kMethodLzma2);
}

// The three arrangements of coders the decoder reads, with the bonds 7-Zip writes for them.
SRes CheckFolder(const CSzFolder& f)
{
    if (f.NumCoders < 1 || f.NumCoders > 4 || !IsMainCoder(f.Coders[0]))
        return SZ_ERROR_UNSUPPORTED;
    if (f.NumCoders == 1)
        return f.NumPackStreams == 1 && f.PackStreams[0] == 0 && f.NumBonds == 0 ? SZ_OK : SZ_ERROR_UNSUPPORTED;
    if (f.NumCoders == 2) {
        const CSzCoderInfo& filter = f.Coders[1];
        const bool bonded = filter.NumStreams == 1 && filter.PropsSize == 0 && f.NumPackStreams == 1 &&
                            f.PackStreams[0] == 0 && f.NumBonds == 1 && f.Bonds[0].InIndex == 1 && f.Bonds[0].OutIndex == 0;
        const bool known = filter.MethodID == kMethodBcj || filter.MethodID == kMethodArm;
        return bonded && known ? SZ_OK : SZ_ERROR_UNSUPPORTED;
    }
    if (f.NumCoders != 4 || !IsMainCoder(f.Coders[1]) || !IsMainCoder(f.Coders[2]) ||
        f.Coders[3].MethodID != kMethodBcj2 || f.Coders[3].NumStreams != 4)
        return SZ_ERROR_UNSUPPORTED;
    const bool bonded = f.NumPackStreams == 4 && f.PackStreams[0] == 2 && f.PackStreams[1] == 6 && f.PackStreams[2] == 1 &&
                        f.PackStreams[3] == 0 && f.NumBonds == 3 && f.Bonds[0].InIndex == 5 && f.Bonds[0].OutIndex == 0 &&
                        f.Bonds[1].InIndex == 4 && f.Bonds[1].OutIndex == 1 && f.Bonds[2].InIndex == 3 &&
                        f.Bonds[2].OutIndex == 2;
    return bonded ? SZ_OK : SZ_ERROR_UNSUPPORTED;
}

// One main coder (copy, LZMA or LZMA2) that decodes its packed stream into a buffer of the
// stream's whole unpacked size, which is also its dictionary, as far as it is asked each time.
class CMainDecoder
{
public:
    explicit CMainDecoder(ISzAllocPtr alloc) : m_alloc(alloc)
    {
        LzmaDec_CONSTRUCT(&m_lzma);
        Lzma2Dec_CONSTRUCT(&m_lzma2);
    }
    ~CMainDecoder()
    {
        LzmaDec_FreeProbs(&m_lzma, m_alloc);
        Lzma2Dec_FreeProbs(&m_lzma2, m_alloc);
    }
    CMainDecoder(const CMainDecoder&) = delete;
    CMainDecoder& operator=(const CMainDecoder&) = delete;

    SRes Init(const CSzCoderInfo& coder, const Byte* props, ILookInStreamPtr in, UInt64 packStart, UInt64 packSize,
              Byte* out, size_t outSize)
    {
        m_method = coder.MethodID;
        m_in = in;
        m_packLeft = packSize;
        m_out = out;
        m_size = outSize;
        if (m_method == kMethodCopy) {
            if (packSize != outSize)
                return SZ_ERROR_DATA;
        } else if (m_method == kMethodLzma) {
            SRes status = LzmaDec_AllocateProbs(&m_lzma, props, coder.PropsSize, m_alloc);
            if (status != SZ_OK)
                return status;
            m_lzma.dic = out;
            m_lzma.dicBufSize = outSize;
            LzmaDec_Init(&m_lzma);
            m_dictionary = m_lzma.prop.dicSize;
        } else {
            if (coder.PropsSize != 1)
                return SZ_ERROR_DATA;
            SRes status = Lzma2Dec_AllocateProbs(&m_lzma2, props[0], m_alloc);
            if (status != SZ_OK)
                return status;
            m_lzma2.decoder.dic = out;
            m_lzma2.decoder.dicBufSize = outSize;
            Lzma2Dec_Init(&m_lzma2);
            m_dictionary = m_lzma2.decoder.prop.dicSize;
        }
        return LookInStream_SeekTo(in, packStart);
    }

    size_t Done() const { return m_done; }
    size_t Size() const { return m_size; }
    // How far back the coder may still read its own output: bytes older than Done() minus
    // this will never be read again.
    UInt32 Dictionary() const { return m_dictionary; }

    // Decodes until `target` bytes are out; at the whole size the end of the packed stream is
    // checked as well.
    SRes DecodeTo(size_t target)
    {
        if (m_method == kMethodCopy)
            return CopyTo(target);
        const bool last = target == m_size;
        while (m_done < target || (last && !m_finished)) {
            const void* input = nullptr;
            size_t available = m_packLeft < kLookAhead ? static_cast<size_t>(m_packLeft) : kLookAhead;
            SRes status = ILookInStream_Look(m_in, &input, &available);
            if (status != SZ_OK)
                return status;
            SizeT used = available;
            const size_t before = m_done;
            ELzmaStatus state;
            const ELzmaFinishMode mode = last ? LZMA_FINISH_END : LZMA_FINISH_ANY;
            if (m_method == kMethodLzma)
                status = LzmaDec_DecodeToDic(&m_lzma, target, static_cast<const Byte*>(input), &used, mode, &state);
            else
                status = Lzma2Dec_DecodeToDic(&m_lzma2, target, static_cast<const Byte*>(input), &used, mode, &state);
            m_packLeft -= used;
            m_done = m_method == kMethodLzma ? m_lzma.dicPos : m_lzma2.decoder.dicPos;
            if (status != SZ_OK)
                return status;
            status = ILookInStream_Skip(m_in, used);
            if (status != SZ_OK)
                return status;
            if (state == LZMA_STATUS_FINISHED_WITH_MARK) {
                if (m_done != m_size || m_packLeft != 0)
                    return SZ_ERROR_DATA;
                m_finished = true;
            } else if (m_method == kMethodLzma && m_done == m_size && m_packLeft == 0 &&
                       state == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
                m_finished = true;
            } else if (used == 0 && m_done == before) {
                return SZ_ERROR_DATA;
            }
        }
        return SZ_OK;
    }

private:
    SRes CopyTo(size_t target)
    {
        while (m_done < target) {
            const void* input = nullptr;
            size_t available = target - m_done < kLookAhead ? target - m_done : kLookAhead;
            SRes status = ILookInStream_Look(m_in, &input, &available);
            if (status != SZ_OK)
                return status;
            if (available == 0)
                return SZ_ERROR_INPUT_EOF;
            memcpy(m_out + m_done, input, available);
            m_done += available;
            m_packLeft -= available;
            status = ILookInStream_Skip(m_in, available);
            if (status != SZ_OK)
                return status;
        }
        return SZ_OK;
    }

    ISzAllocPtr m_alloc;
    UInt32 m_method = kMethodCopy;
    ILookInStreamPtr m_in = nullptr;
    UInt64 m_packLeft = 0;
    Byte* m_out = nullptr;
    size_t m_size = 0;
    size_t m_done = 0;
    bool m_finished = false;
    UInt32 m_dictionary = 0;
    CLzmaDec m_lzma;
    CLzma2Dec m_lzma2;
};

// Where a folder's coders find their properties, sizes and packed streams.
struct FolderPlace {
    const Byte* coderData;
    const UInt64* unpackSizes;    // per coder
    const UInt64* packPositions;  // per packed stream, relative to dataPos, one more than streams
    ILookInStreamPtr in;
    UInt64 dataPos;
};

SRes InitCoder(CMainDecoder& decoder, const CSzFolder& folder, const FolderPlace& place, UInt32 coder, UInt32 packStream,
               Byte* out, size_t outSize)
{
    const UInt64 start = place.packPositions[packStream];
    const UInt64 size = place.packPositions[packStream + 1] - start;
    return decoder.Init(folder.Coders[coder], place.coderData + folder.Coders[coder].PropsOffset, place.in,
                        place.dataPos + start, size, out, outSize);
}

// The output of main that it will never read again: everything more than one dictionary
// behind what it has decoded, and all of it once it is done.
size_t OutOfReach(const CMainDecoder& main)
{
    const size_t done = main.Done();
    if (done == main.Size())
        return done;
    return done > main.Dictionary() ? done - main.Dictionary() : 0;
}

// Single coder, or a main coder whose output the branch converter turns back in place: the
// converter runs behind the decoder and only what it has passed is final.
SRes DecodePlain(const CSzFolder& folder, const FolderPlace& place, Byte* out, size_t outSize, ISzAllocPtr alloc,
                 size_t step, IFolderProgress& progress)
{
    CMainDecoder main(alloc);
    SRes status = InitCoder(main, folder, place, 0, 0, out, outSize);
    const UInt32 filter = folder.NumCoders == 2 ? folder.Coders[1].MethodID : kMethodCopy;
    UInt32 x86State = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    size_t converted = 0;
    while (status == SZ_OK) {
        const size_t target = outSize - main.Done() > step ? main.Done() + step : outSize;
        status = main.DecodeTo(target);
        if (status != SZ_OK)
            break;
        const size_t decoded = main.Done();
        // The converter changes bytes in place, so it must stay out of the main coder's reach.
        const size_t settled = OutOfReach(main);
        if (filter == kMethodBcj && settled > converted)
            converted = z7_BranchConvSt_X86_Dec(out + converted, settled - converted, static_cast<UInt32>(converted), &x86State) - out;
        else if (filter == kMethodArm && settled > converted)
            converted = z7_BranchConv_ARM_Dec(out + converted, settled - converted, static_cast<UInt32>(converted)) - out;
        else if (filter == kMethodCopy)
            converted = decoded;
        // The converter leaves the last few bytes of the whole output as they are.
        const size_t final = decoded == outSize ? outSize : converted;
        if (!progress.OnFinalBytes(final))
            return SZ_ERROR_PROGRESS;
        if (decoded == outSize)
            break;
    }
    return status;
}

SRes ReadPacked(const FolderPlace& place, UInt32 packStream, Byte* out, size_t size)
{
    SRes status = LookInStream_SeekTo(place.in, place.dataPos + place.packPositions[packStream]);
    while (status == SZ_OK && size != 0) {
        size_t piece = size < kLookAhead ? size : kLookAhead;
        const void* input = nullptr;
        status = ILookInStream_Look(place.in, &input, &piece);
        if (status == SZ_OK && piece == 0)
            status = SZ_ERROR_INPUT_EOF;
        if (status != SZ_OK)
            break;
        memcpy(out, input, piece);
        out += piece;
        size -= piece;
        status = ILookInStream_Skip(place.in, piece);
    }
    return status;
}

class CBlock
{
public:
    explicit CBlock(ISzAllocPtr alloc) : m_alloc(alloc) {}
    ~CBlock() { ISzAlloc_Free(m_alloc, m_data); }
    CBlock(const CBlock&) = delete;
    CBlock& operator=(const CBlock&) = delete;
    bool Allocate(UInt64 size)
    {
        m_size = static_cast<size_t>(size);
        if (m_size != size)
            return false;
        m_data = size != 0 ? static_cast<Byte*>(ISzAlloc_Alloc(m_alloc, m_size)) : nullptr;
        return size == 0 || m_data != nullptr;
    }
    Byte* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    ISzAllocPtr m_alloc;
    Byte* m_data = nullptr;
    size_t m_size = 0;
};

// BCJ2: the call, jump and range-coder streams are small and read whole first. The main
// stream is decoded into the end of out, and the converter writes its output from the start
// of out, never past the main bytes it has not read yet. Its writes do reach main bytes it has
// read, so it may only read what the main decoder will never look back at again: everything
// more than one dictionary behind the decoder, and all of it once the decoder is done.
SRes DecodeBcj2(const CSzFolder& folder, const FolderPlace& place, Byte* out, size_t outSize, ISzAllocPtr alloc,
                size_t step, IFolderProgress& progress)
{
    CBlock jump(alloc), call(alloc), rc(alloc);
    const UInt64 rcSize = place.packPositions[2] - place.packPositions[1];
    if (!jump.Allocate(place.unpackSizes[0]) || !call.Allocate(place.unpackSizes[1]) || !rc.Allocate(rcSize))
        return SZ_ERROR_MEM;
    const UInt64 mainSize = place.unpackSizes[2];
    if (mainSize > outSize)
        return SZ_ERROR_PARAM;
    if ((jump.Size() & 3) != 0 || (call.Size() & 3) != 0 || mainSize + jump.Size() + call.Size() != outSize)
        return SZ_ERROR_DATA;
    {
        CMainDecoder decoder(alloc);
        SRes status = InitCoder(decoder, folder, place, 0, 3, jump.Data(), jump.Size());
        if (status == SZ_OK)
            status = decoder.DecodeTo(jump.Size());
        if (status != SZ_OK)
            return status;
    }
    {
        CMainDecoder decoder(alloc);
        SRes status = InitCoder(decoder, folder, place, 1, 2, call.Data(), call.Size());
        if (status == SZ_OK)
            status = decoder.DecodeTo(call.Size());
        if (status != SZ_OK)
            return status;
    }
    SRes status = ReadPacked(place, 1, rc.Data(), rc.Size());
    if (status != SZ_OK)
        return status;

    Byte* const mainStart = out + (outSize - static_cast<size_t>(mainSize));
    CMainDecoder main(alloc);
    status = InitCoder(main, folder, place, 2, 0, mainStart, static_cast<size_t>(mainSize));
    if (status != SZ_OK)
        return status;
    CBcj2Dec bcj2;
    bcj2.bufs[BCJ2_STREAM_MAIN] = bcj2.lims[BCJ2_STREAM_MAIN] = mainStart;
    bcj2.bufs[BCJ2_STREAM_CALL] = call.Data();
    bcj2.lims[BCJ2_STREAM_CALL] = call.Data() + call.Size();
    bcj2.bufs[BCJ2_STREAM_JUMP] = jump.Data();
    bcj2.lims[BCJ2_STREAM_JUMP] = jump.Data() + jump.Size();
    bcj2.bufs[BCJ2_STREAM_RC] = rc.Data();
    bcj2.lims[BCJ2_STREAM_RC] = rc.Data() + rc.Size();
    bcj2.dest = out;
    bcj2.destLim = out + outSize;
    Bcj2Dec_Init(&bcj2);
    for (;;) {
        const size_t target = main.Size() - main.Done() > step ? main.Done() + step : main.Size();
        status = main.DecodeTo(target);
        if (status != SZ_OK)
            return status;
        const size_t settled = OutOfReach(main);
        if (mainStart + settled > bcj2.lims[BCJ2_STREAM_MAIN]) {
            bcj2.lims[BCJ2_STREAM_MAIN] = mainStart + settled;
            status = Bcj2Dec_Decode(&bcj2);
            if (status != SZ_OK)
                return status;
            // Only the main stream may run short before the end; the others are here whole.
            if (bcj2.state != BCJ2_STREAM_MAIN && bcj2.dest != bcj2.destLim)
                return SZ_ERROR_DATA;
        }
        if (!progress.OnFinalBytes(static_cast<size_t>(bcj2.dest - out)))
            return SZ_ERROR_PROGRESS;
        if (main.Done() == main.Size())
            break;
    }
    for (unsigned s = 0; s < BCJ2_NUM_STREAMS; ++s)
        if (bcj2.bufs[s] != bcj2.lims[s])
            return SZ_ERROR_DATA;
    return bcj2.dest == bcj2.destLim && Bcj2Dec_IsMaybeFinished(&bcj2) ? SZ_OK : SZ_ERROR_DATA;
}

}  // namespace

SRes DecodeFolderInSteps(const CSzAr& db, UInt32 folderIndex, ILookInStreamPtr in, UInt64 dataPos, Byte* out, size_t outSize,
                         ISzAllocPtr alloc, size_t step, IFolderProgress& progress)
{
    const Byte* data = db.CodersData + db.FoCodersOffsets[folderIndex];
    CSzData sd;
    sd.Data = data;
    sd.Size = db.FoCodersOffsets[folderIndex + 1] - db.FoCodersOffsets[folderIndex];
    CSzFolder folder;
    SRes status = SzGetNextFolderItem(&folder, &sd);
    if (status != SZ_OK)
        return status;
    if (sd.Size != 0 || folder.UnpackStream != db.FoToMainUnpackSizeIndex[folderIndex] ||
        outSize != SzAr_GetFolderUnpackSize(&db, folderIndex))
        return SZ_ERROR_FAIL;
    status = CheckFolder(folder);
    if (status != SZ_OK)
        return status;
    if (step == 0)
        step = 1;
    const FolderPlace place = {data, db.CoderUnpackSizes + db.FoToCoderUnpackSizes[folderIndex],
                               db.PackPositions + db.FoStartPackStreamIndex[folderIndex], in, dataPos};
    status = folder.NumCoders == 4 ? DecodeBcj2(folder, place, out, outSize, alloc, step, progress)
                                   : DecodePlain(folder, place, out, outSize, alloc, step, progress);
    if (status == SZ_OK && SzBitWithVals_Check(&db.FolderCRCs, folderIndex) &&
        CrcCalc(out, outSize) != db.FolderCRCs.Vals[folderIndex])
        status = SZ_ERROR_CRC;
    return status;
}
